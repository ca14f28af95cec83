/*
 * Tests alarmParser through apply, which parses a payload and a jq update from JSON text, runs
 * Parse, and returns the word or the error text beside the update written back with sorted keys.
 * One table covers flagging, truncation, large shifts, absent lists and ids, duplicates, and the
 * cases where update is never looked at; the other checks the exact text of each shape error.
 */
#include "tessard/worker/alarm/alarm_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/read.h"

namespace tessard::worker::alarm {
namespace {

// A bitmask property for payload key `field` with its bit entries, each written as {list, id,
// shift}.
dto::BitMaskProperty property(std::string field, std::vector<dto::BitMaskField> bits) {
  return {std::move(field), std::move(bits)};
}

// Runs `parser` over the payload and the "update" value (both JSON); the word or the error
// text, and the update after it.
std::pair<std::string, std::string> apply(const alarmParser& parser, const std::string& payload,
                                          const std::string& update) {
  jq::Value value(jv_parse(update.c_str()));
  auto word = parser.Parse(base::json::Parse(payload).value(), value);
  // An update that DumpSorted cannot write shows as "?", so each case compares two plain strings.
  return {word ? std::to_string(*word) : "error: " + word.error().Text(),
          jq::DumpSorted(value).value_or("?")};
}

TEST(TessardBitmask, BitsFlagTheElementsWithTheirId) {
  const std::string inputs = R"({"in":[{"id":0},{"id":1},{"id":2},{"id":3}]})";
  // Entry i puts bit i of the word on the element with id i in list "in".
  const auto shifts = property("w", {{"in", 0, 0}, {"in", 1, 1}, {"in", 2, 2}, {"in", 3, 3}});
  const alarmParser digital{"status", shifts};
  // 12 is binary 1100, so ids 2 and 3 get true; -1 has every bit set, and shifts 64 and 200 read
  // bit 63 just as 63 does; 2^62 has bit 63 clear, so shift 64 gives false.
  struct Case {
    std::string name, payload, update, word, after;
    alarmParser parser;
  } cases[] = {
      {"12", R"({"w":12})", inputs, "12",
       R"({"in":[{"id":0,"status":false},{"id":1,"status":false},{"id":2,"status":true},)"
       R"({"id":3,"status":true}]})",
       digital},
      {"12.9 is 12", R"({"w":12.9})", inputs, "12",
       R"({"in":[{"id":0,"status":false},{"id":1,"status":false},{"id":2,"status":true},)"
       R"({"id":3,"status":true}]})",
       digital},
      {"-1 with every shift", R"({"w":-1})", R"({"in":[{"id":0},{"id":1},{"id":2},{"id":3}]})",
       "-1",
       R"({"in":[{"id":0,"status":true},{"id":1,"status":true},{"id":2,"status":true},)"
       R"({"id":3,"status":true}]})",
       alarmParser{"status",
                   property("w", {{"in", 0, 0}, {"in", 1, 63}, {"in", 2, 64}, {"in", 3, 200}})}},
      {"shift 64 is the sign bit", R"({"w":4611686018427387904})", R"({"in":[{"id":1}]})",
       "4611686018427387904", R"({"in":[{"id":1,"status":false}]})",
       alarmParser{"status", property("w", {{"in", 1, 64}})}},
      {"missing list", R"({"w":1})", R"({"other":[{"id":0}]})", "1", R"({"other":[{"id":0}]})",
       digital},
      {"no matching id", R"({"w":15})", R"({"in":[{"id":9,"x":1}]})", "15",
       R"({"in":[{"id":9,"x":1}]})", digital},
      {"two elements with one id", R"({"w":4})", R"({"in":[{"id":2},{"id":2,"status":"x"}]})", "4",
       R"({"in":[{"id":2,"status":true},{"id":2,"status":true}]})", digital},
      {"no word in the payload", R"({"x":1})", R"(null)", "0", "null", digital},
      {"payload null", "null", inputs, "0", inputs, digital},
      {"no bitmask", R"({"w":1})", R"(5)", "0", "5", alarmParser{"status", std::nullopt}},
      {"no bits: update not looked at", R"({"w":1})", "5", "1", "5",
       alarmParser{"status", property("w", {})}},
      {"analogue", R"({"w":2})", R"({"in":[{"id":1,"alert":false,"status":true}]})", "2",
       R"({"in":[{"alert":true,"id":1,"status":true}]})",
       analogueAlarmParser({.Digital = std::nullopt, .Analogue = property("w", {{"in", 1, 1}})})},
      {"digital of a definition without one", R"({"w":2})", R"({"in":[{"id":1}]})", "0",
       R"({"in":[{"id":1}]})",
       digitalInputParser({.Digital = std::nullopt, .Analogue = property("w", {{"in", 1, 1}})})},
  };
  // Keys come out sorted, which is why "alert" precedes "id" in the analogue case; the
  // duplicate-id case shows an existing "status" of "x" overwritten on both elements.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [word, after] = apply(c.parser, c.payload, c.update);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(after, c.after);
  }
}

TEST(TessardBitmask, DataOfTheWrongShapeIsAnError) {
  // With the single entry {in, 1, 2}, the id checks fire only as elements are read, and the shift
  // check only when id 1 matches.
  const alarmParser digital{"status", property("w", {{"in", 1, 2}})};
  // 1e300 and 2^63 lie at or past the int64 bound, so the word is out of range; an id of 1e300 has
  // no fraction but no int64 either, and reads as not an integer, as do 1.5, "1" and a missing id.
  struct Case {
    std::string payload, update, error;
    alarmParser parser;
  } cases[] = {
      {R"({"w":"12"})", R"({"in":[]})", "bitmask: 'w' is not a number", digital},
      {R"({"w":1e300})", R"({"in":[]})", "bitmask: 'w' is out of range", digital},
      {R"({"w":9223372036854775808})", R"({"in":[]})", "bitmask: 'w' is out of range", digital},
      {R"({"w":1})", "null", "bitmask: 'update' is not an object", digital},
      {R"({"w":1})", R"({"in":5})", "bitmask: 'update.in' is not a list", digital},
      {R"({"w":1})", R"({"in":[5]})", "bitmask: 'update.in[0]' is not an object", digital},
      {R"({"w":1})", R"({"in":[{"x":1}]})", "bitmask: 'update.in[0].id' is not an integer",
       digital},
      {R"({"w":1})", R"({"in":[{"id":1.5}]})", "bitmask: 'update.in[0].id' is not an integer",
       digital},
      {R"({"w":1})", R"({"in":[{"id":"1"}]})", "bitmask: 'update.in[0].id' is not an integer",
       digital},
      {R"({"w":1})", R"({"in":[{"id":1e300}]})", "bitmask: 'update.in[0].id' is not an integer",
       digital},
      {R"({"w":1})", R"({"in":[{"id":1}]})", "bitmask: shift -1 is negative",
       alarmParser{"status", property("w", {{"in", 1, -1}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload + " " + c.update);
    // Only the first member of apply's pair, the word or the error text, is compared.
    EXPECT_EQ(apply(c.parser, c.payload, c.update).first, "error: " + c.error);
  }
}

}  // namespace
}  // namespace tessard::worker::alarm
