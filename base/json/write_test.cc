/*
 * Tests json::Write and ToValue against the output Go's encoding/json gives. The cases cover
 * declared member order, kOmitEmpty on each kind of member, null for absent values, ascending map
 * keys, read-only and write-only members, scalars at their limits and bad texts, embedding into a
 * Value, and the deepest raw value Read accepts.
 */
#include "base/json/write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/read.h"

namespace base::json {
namespace {

struct Nested {
  std::int32_t N = 0;
  static constexpr auto kJson = Members(Member("n", &Nested::N));
};

struct Unsorted {
  std::string Zulu = "z";
  std::int64_t Alpha = 1;
  Nested Mike{2};
  // The members are declared out of alphabetical order, to show that the output follows the list
  // and not the keys.
  static constexpr auto kJson =
      Members(Member("zulu", &Unsorted::Zulu), Member("alpha", &Unsorted::Alpha),
              Member("mike", &Unsorted::Mike));
};

TEST(JsonWrite, MembersInDeclaredOrder) {
  EXPECT_EQ(Write(Unsorted{}), R"({"zulu":"z","alpha":1,"mike":{"n":2}})");
}

struct Omit {
  bool B = false;
  std::int64_t I = 0;
  double D = 0;
  std::string S;
  std::vector<int> V;
  std::map<std::string, int> M;
  std::optional<std::string> O;
  std::shared_ptr<Nested> P;
  Value R;
  Nested N;

  static constexpr auto kJson = Members(
      Member("b", &Omit::B, kOmitEmpty), Member("i", &Omit::I, kOmitEmpty),
      Member("d", &Omit::D, kOmitEmpty), Member("s", &Omit::S, kOmitEmpty),
      Member("v", &Omit::V, kOmitEmpty), Member("m", &Omit::M, kOmitEmpty),
      Member("o", &Omit::O, kOmitEmpty), Member("p", &Omit::P, kOmitEmpty),
      Member("r", &Omit::R, kOmitEmpty), Member("n", &Omit::N, kOmitEmpty));
};

// Each case starts from a default Omit, sets one member and expects only that member beside "n", a
// record and so never empty. Negative zero equals zero and is left out, and a raw value counts as
// empty only when null.
TEST(JsonWrite, OmitEmptyLeavesOutZeroEmptyAndAbsentValues) {
  struct Case {
    const char* name;
    std::function<void(Omit&)> set;
    const char* json;
  } cases[] = {
      // A record is never empty, as in Go.
      {"nothing set", [](Omit&) {}, R"({"n":{"n":0}})"},
      {"true", [](Omit& o) { o.B = true; }, R"({"b":true,"n":{"n":0}})"},
      {"negative", [](Omit& o) { o.I = -1; }, R"({"i":-1,"n":{"n":0}})"},
      {"negative zero", [](Omit& o) { o.D = -0.0; }, R"({"n":{"n":0}})"},
      {"fraction", [](Omit& o) { o.D = 0.5; }, R"({"d":0.5,"n":{"n":0}})"},
      {"text", [](Omit& o) { o.S = " "; }, R"({"s":" ","n":{"n":0}})"},
      {"list", [](Omit& o) { o.V = {0}; }, R"({"v":[0],"n":{"n":0}})"},
      {"map", [](Omit& o) { o.M = {{"", 0}}; }, R"({"m":{"":0},"n":{"n":0}})"},
      // Present but empty is not absent.
      {"empty optional text", [](Omit& o) { o.O = ""; }, R"({"o":"","n":{"n":0}})"},
      {"pointer", [](Omit& o) { o.P = std::make_shared<Nested>(); }, R"({"p":{"n":0},"n":{"n":0}})"},
      {"raw empty object", [](Omit& o) { o.R = Value::object(); }, R"({"r":{},"n":{"n":0}})"},
      {"raw false", [](Omit& o) { o.R = false; }, R"({"r":false,"n":{"n":0}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Omit o;
    c.set(o);
    EXPECT_EQ(Write(o), c.json);
  }
}

struct Nullable {
  std::optional<bool> Default;
  std::optional<std::vector<int>> Alarms;
  std::shared_ptr<Nested> Suppression;
  std::vector<int> Empty;
  Value Raw;
  static constexpr auto kJson = Members(
      Member("defaultAlarms", &Nullable::Default), Member("alarms", &Nullable::Alarms),
      Member("suppression", &Nullable::Suppression), Member("empty", &Nullable::Empty),
      Member("raw", &Nullable::Raw));
};

// Without kOmitEmpty, nullopt, a null pointer and a null raw value are written as null, but an
// empty vector as []. An engaged but empty optional vector also becomes [].
TEST(JsonWrite, AbsentValuesWithoutOmitEmptyAreNull) {
  Nullable n;
  EXPECT_EQ(Write(n),
            R"({"defaultAlarms":null,"alarms":null,"suppression":null,"empty":[],"raw":null})");
  n.Alarms.emplace();
  n.Default = false;
  EXPECT_EQ(Write(n),
            R"({"defaultAlarms":false,"alarms":[],"suppression":null,"empty":[],"raw":null})");
}

TEST(JsonWrite, MapKeysAscending) {
  // Keys sort by byte, so upper-case "B" comes before "a", and "a" comes before "aa".
  const std::map<std::string, Nested> byName{{"b", {1}}, {"a", {2}}, {"B", {3}}, {"aa", {4}}};
  EXPECT_EQ(Write(byName), R"({"B":{"n":3},"a":{"n":2},"aa":{"n":4},"b":{"n":1}})");
}

struct Split {
  std::string In;
  std::string Out = "sent";
  static constexpr auto kJson =
      Members(Member("in", &Split::In, kReadOnly), Member("out", &Split::Out, kWriteOnly));
};

TEST(JsonWrite, ReadOnlyAndWriteOnlyMembers) {
  // "out" in the input is ignored, so Out keeps its default "sent", and "in" is read but never
  // written back.
  auto s = Read<Split>(R"({"in":"received","out":"ignored"})");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->In, "received");
  EXPECT_EQ(s->Out, "sent");
  EXPECT_EQ(Write(*s), R"({"out":"sent"})");
}

// Byte checks that a uint8_t is written as a number, and Flags checks that the proxy elements of
// std::vector<bool> come out as booleans.
struct Scalars {
  std::string Text;
  float Single = 0.1f;
  double Double = 0;
  std::int64_t Min = std::numeric_limits<std::int64_t>::min();
  std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
  std::uint8_t Byte = 255;
  std::vector<bool> Flags = {true, false};
  static constexpr auto kJson = Members(
      Member("text", &Scalars::Text), Member("single", &Scalars::Single),
      Member("double", &Scalars::Double), Member("min", &Scalars::Min),
      Member("max", &Scalars::Max), Member("byte", &Scalars::Byte),
      Member("flags", &Scalars::Flags));
};

TEST(JsonWrite, ScalarsAndTextsNeverFail) {
  Scalars s;
  s.Text = "a\xff" "b\"\n\x01";
  // NaN has no JSON form and is written as null.
  s.Double = std::nan("");
  EXPECT_EQ(Write(s),
            "{\"text\":\"a\xEF\xBF\xBD" R"(b\"\n\u0001","single":0.1,"double":null,)"
            R"("min":-9223372036854775808,"max":18446744073709551615,"byte":255,)"
            R"("flags":[true,false]})");
}

TEST(JsonWrite, ToValueEmbedsARecord) {
  Value body = Value::object();
  // ToValue gives a Value that can be placed inside another one, here under the keys of a
  // hand-built object.
  body["inner"] = ToValue(Nested{7});
  body["list"] = ToValue(std::vector<Nested>{{1}, {2}});
  EXPECT_EQ(Dump(body), R"({"inner":{"n":7},"list":[{"n":1},{"n":2}]})");
}

struct Holder {
  Value Raw;
  static constexpr auto kJson = Members(Member("raw", &Holder::Raw));
};

// The nesting bound of Parse must leave room to copy and write what it accepts.
TEST(JsonWrite, RawValueAtTheNestingBound) {
  // Together with the outer object, the raw member nests kMaxDepth levels deep. Read must accept
  // this, and copying and writing must not fail either.
  const int depth = kMaxDepth - 1;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  auto holder = Read<Holder>(R"({"raw":)" + nested + "}");
  ASSERT_TRUE(holder) << holder.error().Text();
  // Both the copy and the write walk every level of the nested arrays.
  const Holder copy = *holder;
  EXPECT_EQ(Write(copy), R"({"raw":)" + nested + "}");
}

}  // namespace
}  // namespace base::json
