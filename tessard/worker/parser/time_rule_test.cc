/*
 * Checks timeRule's table with fixed now and creation seconds. The cases cover an absent time, a
 * null payload, non-number times, times on both sides of now + 300, fractions, negatives, extreme
 * doubles and a product that overflows. Each case compares T, F and the note.
 */
#include "tessard/worker/parser/time_rule.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json/read.h"

namespace tessard::worker::parser {
namespace {

using Note = EventTime::Note;
constexpr int64_t kNow = 1'700'000'000;
// Being 1000 s before now keeps a generated time distinct from now × 1000.
constexpr int64_t kCreated = 1'699'999'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(TessardTimeRule, TimesAheadOfNowAreReplacedAndTheRestKept) {
  struct Case {
    std::string payload;
    int64_t T, F;
    Note note;
  } cases[] = {
      {"{}", kCreated * 1000, 0, Note::kGenerated},
      {"null", kCreated * 1000, 0, Note::kGenerated},
      {R"({"time":1700000301})", kNow * 1000, kNow + 301, Note::kNone},
      {R"({"time":1700000300})", (kNow + 300) * 1000, 0, Note::kNone},
      {R"({"time":1700000300.5})", kNow * 1000, kNow + 300, Note::kNone},
      {R"({"time":1700000000.9})", 1'700'000'000'000, 0, Note::kNone},
      {R"({"time":"x"})", kCreated * 1000, 0, Note::kFallback},
      {R"({"time":null})", kCreated * 1000, 0, Note::kFallback},
      {R"({"time":[1]})", kCreated * 1000, 0, Note::kFallback},
      {R"({"time":1e300})", kNow * 1000, kMax, Note::kNone},
      {R"({"time":-1e300})", std::numeric_limits<int64_t>::min(), 0, Note::kNone},
      {R"({"time":-5})", -5000, 0, Note::kNone},
      {R"({"time":1.5})", 1000, 0, Note::kNone},
      {R"({"time":4102444800})", kNow * 1000, 4102444800, Note::kNone},
  };
  // Fractions are truncated, not rounded: 1700000000.9 gives 1'700'000'000'000 ms and 1.5 gives
  // 1000. 1700000300.5 exceeds now + 300 only by its fraction.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // .value() requires every payload text in the table to parse.
    const EventTime got = timeRule(base::json::Parse(c.payload).value(), kNow, kCreated);
    EXPECT_EQ(got.T, c.T);
    EXPECT_EQ(got.F, c.F);
    EXPECT_EQ(got.note, c.note);
  }
  // A product past the range saturates too.
  EXPECT_EQ(timeRule(base::json::Parse(R"({"time":-9.3e15})").value(), kNow, kCreated).T,
            std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace tessard::worker::parser
