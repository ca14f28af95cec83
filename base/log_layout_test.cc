/*
 * Checks both record layouts and the text escaping against exact expected lines, with one fixed
 * time and a default Zone that the expected "Z" suffix shows as UTC. JSON output is also handed to
 * nlohmann::json, so every case must parse, including one that puts every byte value into the
 * message, app, key and value. The console and plain-text cases show that control characters from
 * outside stay escaped, so one record remains one line, while a plain line keeps only its leading
 * breaks and one final break.
 */
#include "base/log_layout.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace base::log {
namespace {

using namespace std::chrono_literals;

// 2021-03-04 05:06:07.5 UTC.
constexpr TimePoint kTime{std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + 5h + 6min +
                          7s + 500ms};

// Unix seconds by default, since a number needs no zone; the first test also asks for RFC 3339
// once.
std::string json(const Record& r, TimeFormat time = TimeFormat::kUnixSeconds) {
  std::string out;
  AppendJsonLine(out, r, time, Zone());
  return out;
}

std::string console(const Record& r) {
  std::string out;
  AppendConsoleLine(out, r, Zone());
  return out;
}

TEST(LogLayout, JsonKeysInOrderWithTypedValues) {
  const std::vector<Field> context = {Str("module", "amq")};
  // 18446744073709551615u is the largest 64-bit unsigned value; being unsigned, Int stores it as
  // uint64, which an int64 could not hold.
  const std::vector<Field> fields = {Int("worker", 3),        Int("id", 18446744073709551615u),
                                     Bool("ok", false),       Float("ratio", 0.25),
                                     Err(Error("timed out")), Int("neg", -7)};
  const Record r{Level::kWarn, kTime, "Could not read message.", "vellor", context, fields};
  // 1614834367 is kTime floored to whole seconds: the half second is dropped.
  EXPECT_EQ(json(r),
            R"({"level":"warn","app":"vellor","module":"amq","worker":3,)"
            R"("id":18446744073709551615,"ok":false,"ratio":0.25,"error":"timed out",)"
            R"("neg":-7,"time":1614834367,"message":"Could not read message."})"
            "\n");

  // No app, no fields; time as RFC 3339, whole seconds.
  EXPECT_EQ(json(Record{Level::kInfo, kTime, "hi", "", {}, {}}, TimeFormat::kRFC3339),
            R"({"level":"info","time":"2021-03-04T05:06:07Z","message":"hi"})"
            "\n");
}

TEST(LogLayout, NonFiniteFloatsAreTexts) {
  const std::vector<Field> fields = {Float("a", std::numeric_limits<double>::quiet_NaN()),
                                     Float("b", std::numeric_limits<double>::infinity()),
                                     Float("c", -std::numeric_limits<double>::infinity()),
                                     Float("d", 1e300)};
  // parse throws on text that is not JSON, which fails the test before any value is read back.
  const auto parsed = nlohmann::json::parse(json(Record{Level::kInfo, kTime, "", "", {}, fields}));
  EXPECT_EQ(parsed["a"], "NaN");
  EXPECT_EQ(parsed["b"], "+Inf");
  EXPECT_EQ(parsed["c"], "-Inf");
  // 1e300 is finite, so it stays a JSON number.
  EXPECT_EQ(parsed["d"], 1e300);
}

TEST(LogLayout, JsonStringEscaping) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // the JSON text, quotes included
  };
  // Each malformed sequence is expected to yield one replacement per byte: two for the overlong
  // pair, three for the surrogate, four past U+10FFFF. The case with a NUL byte is built with an
  // explicit length of 3, as a C string would end at the NUL.
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"named controls", "a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {"other controls", std::string("\x00\x1b\x7f", 3), R"("\u0000\u001b\u007f")"},
      {"valid utf-8 kept", "Zürich €  𝄞", "\"Zürich €  𝄞\""},
      {"lone continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"truncated sequence", "a\xE2\x82", "\"a\xEF\xBF\xBD\""},
      {"truncated then ascii", "\xE2\x82z", "\"\xEF\xBF\xBDz\""},
      {"overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"invalid lead", "\xFF", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
    // Beyond the exact text, accept confirms that every output parses as JSON.
    EXPECT_TRUE(nlohmann::json::accept(out));
  }
}

TEST(LogLayout, EveryByteGivesAParsableRecord) {
  std::string all;
  // All 256 byte values, including NUL, the controls and bytes that are never valid UTF-8.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::vector<Field> fields = {Str(all, all)};
  const std::string line = json(Record{Level::kError, kTime, all, all, fields, fields});
  // The only line break must be the final one, so no input byte broke the line.
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_TRUE(nlohmann::json::accept(line));
}

TEST(LogLayout, ConsoleShowsTimeLevelMessageAndFields) {
  const std::vector<Field> context = {Str("module", "ticket-service")};
  const std::vector<Field> fields = {Str("serial", "8632"), Int("n", 2), Str("empty", ""),
                                     Err(Error("bad \"key\"")), Str("esc", "\x1b[31m")};
  const Record r{Level::kError, kTime, "Could not post [x]", "quarn-ticketd", context, fields};
  // serial=8632, n=2 and the app name stay bare because none of them holds a byte that needs
  // quotes.
  EXPECT_EQ(console(r),
            "2021-03-04T05:06:07Z ERROR Could not post [x] app=quarn-ticketd "
            "module=ticket-service serial=8632 n=2 empty=\"\" error=\"bad \\\"key\\\"\" "
            "esc=\"\\u001b[31m\"\n");
}

// A text from outside (a user name, a device's state) cannot start a forged record or drive
// the terminal: one record is always one line.
TEST(LogLayout, ConsoleEscapesEveryControlOfMessageAndValues) {
  // The length of 50 is given because the text holds a NUL in the middle, which would otherwise
  // end it early.
  const std::string hostile("admin\r\n2021-03-04T05:06:07Z INFO  forged\x1b[2J\0end\t\x7f", 50);
  const std::vector<Field> fields = {Str("user", hostile)};
  const std::string message = "quarn-ticketd\nVersion: [0.7.3] " + hostile;
  const Record r{Level::kInfo, kTime, message, "", {}, fields};
  const std::string line = console(r);
  EXPECT_EQ(line,
            "2021-03-04T05:06:07Z INFO  quarn-ticketd\\nVersion: [0.7.3] admin\\r\\n"
            "2021-03-04T05:06:07Z INFO  forged\\x1b[2J\\x00end\\t\\x7f "
            "user=\"admin\\r\\n2021-03-04T05:06:07Z INFO  forged\\u001b[2J\\u0000end\\t\\u007f\"\n");
  // Exactly one line break, at the end: the forged second record stays inside the first line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(LogLayout, PlainTextKeepsItsOwnLayoutBreaksOnly) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The "other controls" case is built with an explicit length of 9 because it holds a NUL.
  const Case cases[] = {
      {"plain", "MAC is correct", "MAC is correct"},
      {"final break kept", "Exporting to output file\n", "Exporting to output file\n"},
      {"leading breaks kept", "\n\nFinished exporting\n", "\n\nFinished exporting\n"},
      {"inner breaks escaped", "Check dock a\n2021/03/04 05:06:07 forged\r",
       "Check dock a\\n2021/03/04 05:06:07 forged\\r"},
      {"second final break escaped", "x\n\n", "x\\n\n"},
      {"other controls", std::string("a\x1b[31m\0\tb", 9), "a\\x1b[31m\\x00\\tb"},
      {"only breaks", "\n\n", "\n\n"},
      {"empty", "", ""},
      {"utf-8 kept, invalid replaced", "Zürich \xFF", "Zürich \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    AppendPlainText(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace base::log
