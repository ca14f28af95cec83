/*
 * Tests for the JSON reader: each test declares small records with kJson member tables, reads
 * literal texts or values through Read, ReadInto or Parse, and checks the fields that result or
 * the exact error text. Most tests are tables of cases walked with SCOPED_TRACE, so a failing
 * assertion names its input. Records sit at namespace scope beside the tests that use them, and
 * Inner serves several of them. The tests share no state and may run in any order.
 */
#include "base/json/read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace base::json {
namespace {

// The raw Value member keeps the "result" subtree unread, so a later Read can turn it into a
// record.
struct Envelope {
  std::int64_t Code = 0;
  std::string Message;
  Value Result;

  static constexpr auto kJson = Members(Member("rc", &Envelope::Code),
                                        Member("rm", &Envelope::Message),
                                        Member("result", &Envelope::Result));
};

// Two keys that differ only in letter case, and one with an "s" and a "k" to fold.
struct Ids {
  std::int64_t Lower = 0;
  std::int64_t Upper = 0;
  std::int64_t TransKey = 0;

  // "id" and "ID" differ only in letter case, and Lower is declared first, so a key with no exact
  // match such as "Id" folds to Lower.
  static constexpr auto kJson = Members(Member("id", &Ids::Lower), Member("ID", &Ids::Upper),
                                        Member("transKey", &Ids::TransKey));
};

// In {"RC":1,"rc":2} the members are read in document order: "RC" folds to Code and sets 1, then
// the exact "rc" overwrites it with 2, so being exact gives no priority across members.
TEST(JsonRead, MatchesKeysExactlyThenWithoutLetterCaseInDocumentOrder) {
  struct Case {
    const char* json;
    std::int64_t code;
  } cases[] = {
      {R"({"rc":200})", 200},
      {R"({"RC":200})", 200},
      {R"({"rC":200})", 200},
      {R"({"r_c":200})", 0},
      // Both reach the field; as in Go the later member wins, whichever is exact.
      {R"({"RC":1,"rc":2})", 2},
      {R"({"rc":2,"RC":1})", 1},
  };
  // Each case must read without error; only the value that reached Code differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto env = Read<Envelope>(c.json);
    ASSERT_TRUE(env) << env.error().Text();
    EXPECT_EQ(env->Code, c.code);
  }
}

TEST(JsonRead, ExactKeyWinsOverCaseInsensitiveOne) {
  struct Case {
    const char* json;
    std::int64_t lower, upper, transKey;
  } cases[] = {
      {R"({"ID":1})", 0, 1, 0},
      {R"({"id":2})", 2, 0, 0},
      {R"({"Id":3})", 3, 0, 0},  // no exact match: the first field in declared order
      {R"({"id":4,"ID":5})", 4, 5, 0},
      {R"({"TRANSKEY":6})", 0, 0, 6},
      // Unicode folding: the long s folds to "s" and the Kelvin sign to "k".
      {"{\"tran\xC5\xBF\xE2\x84\xAA" "ey\":7}", 0, 0, 7},
      {"{\"tr\xC3\xA4nsKey\":8}", 0, 0, 0},
  };
  // In the last case a non-ASCII letter that folds to no ASCII letter must match byte for byte, so
  // no field takes the member and all three stay 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto ids = Read<Ids>(c.json);
    ASSERT_TRUE(ids) << ids.error().Text();
    EXPECT_EQ(ids->Lower, c.lower);
    EXPECT_EQ(ids->Upper, c.upper);
    EXPECT_EQ(ids->TransKey, c.transKey);
  }
}

// Defaulted equality lets maps of Inner be compared whole in expectations.
struct Inner {
  std::int32_t N = 0;
  static constexpr auto kJson = Members(Member("n", &Inner::N));
  bool operator==(const Inner&) const = default;
};

// Every member starts away from its type's zero value, so a test can tell a member left alone from
// one cleared or set.
struct Defaults {
  std::int64_t Limit = 1000;
  std::string State = "open";
  std::optional<std::string> Label = "x";
  // Reading {} into this pointer keeps N at 5, because readValue reads into the object already
  // there rather than making a new one.
  std::shared_ptr<Inner> Shared = std::make_shared<Inner>(Inner{5});
  std::vector<int> List = {1, 2};
  std::map<std::string, int> Map = {{"a", 1}};
  Inner Nested{9};
  // A raw member takes any JSON as it stands, null included, since readValue tests RawJson before
  // it tests for null.
  Value Raw = 3;

  static constexpr auto kJson = Members(
      Member("limit", &Defaults::Limit), Member("state", &Defaults::State),
      Member("label", &Defaults::Label), Member("shared", &Defaults::Shared),
      Member("list", &Defaults::List), Member("map", &Defaults::Map),
      Member("nested", &Defaults::Nested), Member("raw", &Defaults::Raw));
};

// "limit" inside the unknown "extra" never reaches Limit; "LIMIT" folds to "limit" and sets 5;
// "nested" has no member "m", so Nested.N stays 9.
TEST(JsonRead, IgnoresUnknownMembersAndKeepsDefaultsOfMissingOnes) {
  auto d = Read<Defaults>(R"({"extra":{"limit":[1,{"x":null}]},"LIMIT":5,"nested":{"m":1}})");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Limit, 5);
  EXPECT_EQ(d->State, "open");
  EXPECT_EQ(d->Label, "x");
  ASSERT_NE(d->Shared, nullptr);
  EXPECT_EQ(d->Shared->N, 5);
  EXPECT_EQ(d->List, (std::vector<int>{1, 2}));
  EXPECT_EQ(d->Nested.N, 9);
  EXPECT_EQ(d->Raw, Value(3));
}

// Null resets the optional and the pointer and empties the list and map, but leaves Limit, State
// and Nested unchanged, as readValue's null branch does.
TEST(JsonRead, NullClearsNullablesListsAndMapsAndLeavesTheRest) {
  auto d = Read<Defaults>(
      R"({"limit":null,"state":null,"label":null,"shared":null,"list":null,"map":null,)"
      R"("nested":null,"raw":null})");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Limit, 1000);
  EXPECT_EQ(d->State, "open");
  EXPECT_EQ(d->Label, std::nullopt);
  EXPECT_EQ(d->Shared, nullptr);
  EXPECT_TRUE(d->List.empty());
  EXPECT_TRUE(d->Map.empty());
  EXPECT_EQ(d->Nested.N, 9);
  EXPECT_TRUE(d->Raw.is_null());

  // A present empty string is a value, not nullopt.
  auto present = Read<Defaults>(R"({"label":"","shared":{}})");
  ASSERT_TRUE(present) << present.error().Text();
  EXPECT_EQ(present->Label, "");
  ASSERT_NE(present->Shared, nullptr);
  EXPECT_EQ(present->Shared->N, 5);  // read into the object already there, as Go does

  // A top-level null reaches readValue's null branch for a record, which changes nothing and
  // records no error.
  EXPECT_TRUE(Read<Defaults>("null"));
}

// One field per kind that readValue handles, so each wrong-kind case below goes through a
// different branch.
struct Lock {
  std::int64_t Id = 0;
  std::uint8_t Small = 0;
  std::int8_t Tiny = 0;
  std::uint64_t Big = 0;
  bool Flag = false;
  std::string Name;
  double Ratio = 0;
  float Single = 0;
  std::vector<std::int32_t> List;
  std::map<std::string, std::int32_t> Map;
  Inner Nested;
  std::optional<std::int32_t> Opt;

  static constexpr auto kJson = Members(
      Member("id", &Lock::Id), Member("small", &Lock::Small), Member("tiny", &Lock::Tiny),
      Member("big", &Lock::Big), Member("flag", &Lock::Flag), Member("name", &Lock::Name),
      Member("ratio", &Lock::Ratio), Member("single", &Lock::Single),
      Member("list", &Lock::List), Member("map", &Lock::Map), Member("nested", &Lock::Nested),
      Member("opt", &Lock::Opt));
};

// MismatchError prints numbers with dump(), so the texts show how the parser stored them: 1e3
// became a float dumped as 1000.0, and 18446744073709551616, past uint64, became a double. The
// path starts with the record name from rootName, and "[]" at the top has an empty path, so that
// text begins with just "json: ".
TEST(JsonRead, WrongKindsAndOutOfRangeNumbersAreErrorsNamingThePath) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"id":"5"})", "json: Lock.id: cannot unmarshal string into int64"},
      {R"({"id":1.5})", "json: Lock.id: cannot unmarshal number 1.5 into int64"},
      {R"({"id":1.0})", "json: Lock.id: cannot unmarshal number 1.0 into int64"},
      {R"({"id":1e3})", "json: Lock.id: cannot unmarshal number 1000.0 into int64"},
      {R"({"id":9223372036854775808})",
       "json: Lock.id: cannot unmarshal number 9223372036854775808 into int64"},
      {R"({"id":true})", "json: Lock.id: cannot unmarshal bool into int64"},
      {R"({"small":256})", "json: Lock.small: cannot unmarshal number 256 into uint8"},
      {R"({"small":-1})", "json: Lock.small: cannot unmarshal number -1 into uint8"},
      {R"({"tiny":-129})", "json: Lock.tiny: cannot unmarshal number -129 into int8"},
      {R"({"tiny":128})", "json: Lock.tiny: cannot unmarshal number 128 into int8"},
      {R"({"big":-1})", "json: Lock.big: cannot unmarshal number -1 into uint64"},
      {R"({"big":18446744073709551616})",
       "json: Lock.big: cannot unmarshal number 1.8446744073709552e+19 into uint64"},
      {R"({"flag":1})", "json: Lock.flag: cannot unmarshal number 1 into bool"},
      {R"({"flag":"true"})", "json: Lock.flag: cannot unmarshal string into bool"},
      {R"({"name":{}})", "json: Lock.name: cannot unmarshal object into string"},
      {R"({"name":5})", "json: Lock.name: cannot unmarshal number 5 into string"},
      {R"({"ratio":"1"})", "json: Lock.ratio: cannot unmarshal string into float64"},
      {R"({"single":1e39})", "json: Lock.single: cannot unmarshal number 1e+39 into float32"},
      {R"({"list":{}})", "json: Lock.list: cannot unmarshal object into []int32"},
      {R"({"list":[1,"x"]})", "json: Lock.list[1]: cannot unmarshal string into int32"},
      {R"({"map":[]})", "json: Lock.map: cannot unmarshal array into map[string]int32"},
      {R"({"map":{"a":"b"}})", R"(json: Lock.map["a"]: cannot unmarshal string into int32)"},
      {R"({"nested":[]})", "json: Lock.nested: cannot unmarshal array into Inner"},
      {R"({"NESTED":{"n":"x"}})", "json: Lock.nested.n: cannot unmarshal string into int32"},
      {R"({"opt":"x"})", "json: Lock.opt: cannot unmarshal string into int32"},
      {"[]", "json: cannot unmarshal array into Lock"},
  };
  // Each case must fail, and its whole error text must match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto lock = Read<Lock>(c.json);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().Text(), c.error);
  }
}

// The int64 minimum arrives as a signed integer and the uint64 maximum as an unsigned one;
// std::in_range accepts both. The integer 7 reads into a double, and 0.1 is cast from double to
// float.
TEST(JsonRead, IntegersAtTheEdgesOfTheirRange) {
  auto lock = Read<Lock>(
      R"({"id":-9223372036854775808,"small":255,"tiny":-128,"big":18446744073709551615,)"
      R"("ratio":7,"single":0.1})");
  ASSERT_TRUE(lock) << lock.error().Text();
  EXPECT_EQ(lock->Id, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(lock->Small, 255);
  EXPECT_EQ(lock->Tiny, -128);
  EXPECT_EQ(lock->Big, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(lock->Ratio, 7.0);
  EXPECT_EQ(lock->Single, 0.1f);
}

// "id" fails and is the only error returned; later failures are dropped because Fail keeps the
// first. "name" still reads; 300 is out of uint8 range, so Small stays 0; the bad "y" leaves a
// value-initialised 0 in its slot, because readValue pushes each element even after it fails.
TEST(JsonRead, ReadIntoKeepsWhatReadWellAndReturnsTheFirstError) {
  Lock lock;
  lock.Name = "before";
  auto s = ReadInto(R"({"id":"x","name":"after","small":300,"list":[1,"y",3]})", lock);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "json: Lock.id: cannot unmarshal string into int64");
  EXPECT_EQ(lock.Name, "after");
  EXPECT_EQ(lock.Small, 0);
  EXPECT_EQ(lock.List, (std::vector<std::int32_t>{1, 0, 3}));

  // Malformed text leaves the record as it was.
  EXPECT_FALSE(ReadInto(R"({"name":"lost")", lock));
  // Parse fails before readValue starts, so no field changes.
  EXPECT_EQ(lock.Name, "after");
}

// Only the empty text and the depth case check the whole message; the rest check only the "json: "
// prefix that Parse adds to every failure.
TEST(JsonRead, MalformedTextIsAnError) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "json: parse error at line 1, column 1: syntax error while parsing value - "
           "unexpected end of input; expected '[', '{', or a literal"},
      {R"({"rc":200,})", nullptr},
      {R"({"rc":tru})", nullptr},
      {R"({"rc":200} x)", nullptr},
      {R"({"rc":1e400})", nullptr},
      {"{\"rm\":\"\xff", nullptr},  // cut short after a bad byte
      {R"({"rm":"\ud800"})", nullptr},
      {std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'),
       "json: nesting deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    auto env = Read<Envelope>(c.text);
    ASSERT_FALSE(env);
    EXPECT_TRUE(env.error().Text().starts_with("json: ")) << env.error().Text();
    if (c.error) {
      EXPECT_EQ(env.error().Text(), c.error);
    }
  }
  // Exactly kMaxDepth levels parse, because nestsDeeperThan refuses a text only once the depth
  // exceeds the limit.
  EXPECT_TRUE(Parse(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')));
}

// Parse replaces ill-formed bytes before parsing, so these texts read without error and the
// expected strings hold the replacement characters that result.
TEST(JsonRead, IllFormedUtf8IsReadAsReplacementCharacters) {
  struct Case {
    std::string text;
    std::string rm;
  } cases[] = {
      {"{\"rm\":\"caf\xe9\"}", "caf\xef\xbf\xbd"},           // a Latin-1 byte
      {"{\"rm\":\"\xc3\x28\"}", "\xef\xbf\xbd("},
      {"{\"rm\":\"\xc0\xaf\"}", "\xef\xbf\xbd\xef\xbf\xbd"},   // overlong "/"
      {"{\"rm\":\"\xed\xa0\x80\"}", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rm);
    auto env = Read<Envelope>(c.text);
    ASSERT_TRUE(env) << env.error().Text();
    EXPECT_EQ(env->Message, c.rm);
  }
}

// parseReason drops the quoted "last read" text, so the secret in the input never reaches the
// message, while the line and column stay.
TEST(JsonRead, ParseErrorsDoNotQuoteTheInput) {
  for (const char* text : {R"({"password":"hunter2)", R"({"password":hunter2})",
                           "{\"password\":\"hunter2\xff"}) {
    SCOPED_TRACE(text);
    auto v = Parse(text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text().find("hunter2"), std::string::npos) << v.error().Text();
    EXPECT_NE(v.error().Text().find("line 1, column"), std::string::npos) << v.error().Text();
  }
}

struct Option {
  std::int64_t GroupId = 0;
  std::string Value;
  static constexpr auto kJson =
      Members(Member("groupId", &Option::GroupId), Member("value", &Option::Value));
};

// Combines nested records, lists of records, a map of records and a list of shared pointers in one
// record.
struct Schedule {
  std::string TransactionId;
  std::vector<Option> Options;
  std::map<std::string, Inner> ByName;
  std::vector<std::shared_ptr<Inner>> Shared;

  static constexpr auto kJson = Members(
      Member("transId", &Schedule::TransactionId), Member("transOptions", &Schedule::Options),
      Member("byName", &Schedule::ByName), Member("shared", &Schedule::Shared));
};

// "GROUPID" folds to groupId; "y":{} yields Inner{0} from the value-initialised map element; the
// null list element resets its shared pointer without error, since this member is not marked
// kNoNullElements.
TEST(JsonRead, NestedRecordsListsAndMaps) {
  auto list = Read<std::vector<Schedule>>(
      R"([{"transId":"t1","transOptions":[{"groupId":1,"value":"a"},{"GROUPID":2}],)"
      R"("byName":{"x":{"n":1},"y":{}},"shared":[{"n":3},null]},{"transId":"t2"}])");
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  const Schedule& first = (*list)[0];
  EXPECT_EQ(first.TransactionId, "t1");
  ASSERT_EQ(first.Options.size(), 2u);
  EXPECT_EQ(first.Options[0].Value, "a");
  EXPECT_EQ(first.Options[1].GroupId, 2);
  EXPECT_EQ(first.ByName, (std::map<std::string, Inner>{{"x", {1}}, {"y", {0}}}));
  ASSERT_EQ(first.Shared.size(), 2u);
  EXPECT_EQ(first.Shared[0]->N, 3);
  EXPECT_EQ(first.Shared[1], nullptr);
  EXPECT_EQ((*list)[1].TransactionId, "t2");
  EXPECT_TRUE((*list)[1].Options.empty());

  // A vector has no record name, so the path starts with the index: "[1]", then ".transOptions",
  // as Path adds the dot only after text already written.
  auto bad = Read<std::vector<Schedule>>(R"([{},{"transOptions":[{},{"groupId":"1"}]}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "json: [1].transOptions[1].groupId: cannot unmarshal string into int64");
}

// Lists whose elements must all be there, and one without the option beside them.
struct Holders {
  // ListElement unwraps the optional and vector to shared_ptr<Inner>, and typeName sees through
  // the pointer, so errors name "Inner".
  std::optional<std::vector<std::shared_ptr<Inner>>> Nodes;
  std::vector<Inner> Plain;
  std::vector<std::shared_ptr<Inner>> Loose;

  static constexpr auto kJson = Members(Member("nodes", &Holders::Nodes, kNoNullElements),
                                        Member("plain", &Holders::Plain, kNoNullElements),
                                        Member("loose", &Holders::Loose));
};

// refuseNullElement stops at the first null and skips reading the member; a null for the whole
// list passes because it checks only arrays, and {} reaches the ordinary mismatch naming
// "[]Inner".
TEST(JsonRead, NullElementsFailOnlyListsThatRefuseThem) {
  struct Case {
    const char* json;
    const char* error;  // empty: reads
  } cases[] = {
      {R"({"nodes":[{"n":1},null]})", "json: Holders.nodes[1]: cannot unmarshal null into Inner"},
      {R"({"nodes":[null,null]})", "json: Holders.nodes[0]: cannot unmarshal null into Inner"},
      {R"({"plain":[null]})", "json: Holders.plain[0]: cannot unmarshal null into Inner"},
      {R"({"NODES":[null]})", "json: Holders.nodes[0]: cannot unmarshal null into Inner"},
      {R"({"nodes":null,"plain":null})", ""},
      {R"({"nodes":[],"plain":[{}]})", ""},
      {R"({"loose":[null]})", ""},
      {R"({"nodes":{}})", "json: Holders.nodes: cannot unmarshal object into []Inner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto h = Read<Holders>(c.json);
    // An empty expected text marks a case that must read without error.
    if (*c.error == 0) {
      EXPECT_TRUE(h) << h.error().Text();
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().Text(), c.error);
    }
  }
  // Without kNoNullElements a null element is kept as a null pointer, and the absent "nodes" stays
  // nullopt.
  auto loose = Read<Holders>(R"({"loose":[null,{"n":2}]})");
  ASSERT_TRUE(loose);
  ASSERT_EQ(loose->Loose.size(), 2u);
  EXPECT_EQ(loose->Loose[0], nullptr);
  EXPECT_FALSE(loose->Nodes.has_value());
}

struct Page {
  Value List;
  std::int64_t Count = 0;
  static constexpr auto kJson = Members(Member("list", &Page::List), Member("count", &Page::Count));
};

// The expected dump keeps the document's member order, "z" before "a", so it relies on Value
// keeping members in insertion order.
TEST(JsonRead, RawMembersKeepTheValueAsRead) {
  const char* body =
      R"({"rc":200,"result":{"list":[{"transId":"t1","z":1.5,"a":{"b":null,"a":[]}}],)"
      R"("count":1}})";
  auto env = Read<Envelope>(body);
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->Result.dump(),
            R"({"list":[{"transId":"t1","z":1.5,"a":{"b":null,"a":[]}}],"count":1})");

  // The payload is read in a second step, from the value.
  auto page = Read<Page>(env->Result);
  ASSERT_TRUE(page) << page.error().Text();
  auto schedules = Read<std::vector<Schedule>>(page->List);
  ASSERT_TRUE(schedules) << schedules.error().Text();
  ASSERT_EQ(schedules->size(), 1u);
  EXPECT_EQ((*schedules)[0].TransactionId, "t1");

  // From an nlohmann::json too.
  auto fromSorted = Read<Envelope>(nlohmann::json::parse(body));
  ASSERT_TRUE(fromSorted) << fromSorted.error().Text();
  EXPECT_EQ(fromSorted->Code, 200);

  // The null "result" is stored as null in the raw member, not skipped.
  auto empty = Read<Envelope>(R"({"rc":200,"result":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Result.is_null());
}

// Enumerations read through readInteger on their underlying type, so uint8_t bounds the values.
enum class TicketState : std::uint8_t { New = 0, Open = 1, Closed = 2 };

struct Ticket {
  TicketState State = TicketState::New;
  static constexpr auto kJson = Members(Member("state", &Ticket::State));
};

TEST(JsonRead, EnumerationsReadAsTheirUnderlyingInteger) {
  auto t = Read<Ticket>(R"({"state":2})");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->State, TicketState::Closed);
  // 256 does not fit uint8_t; the error names the enumeration without its namespaces, since
  // shortTypeName keeps only the part after the last "::".
  auto bad = Read<Ticket>(R"({"state":256})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "json: Ticket.state: cannot unmarshal number 256 into TicketState");
}

}  // namespace
}  // namespace base::json
