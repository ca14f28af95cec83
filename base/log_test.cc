/*
 * Tests the process-wide logger: JSON and console records, key order, level filtering, context
 * fields, plain lines, zone-dependent text times, containment of sink and clock exceptions, whole
 * lines under concurrency, and fatal exits. LogTest resets the logger, pins the clock to
 * kRecordTime, sets a default Zone and captures lines through a sink. The thread and death tests
 * use Reset only, so their records go to standard error.
 */
#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Counts how often a record's message was formatted.
struct Probe {
  // Points at the test's counter. Each time the Probe is formatted, the counter goes up by one.
  int* calls;
};
template <>
struct fmt::formatter<Probe> : fmt::formatter<int> {
  auto format(const Probe& p, format_context& ctx) const {
    // Prints the count after incrementing, so the first formatted Probe shows 1, as in "w 1".
    return fmt::formatter<int>::format(++*p.calls, ctx);
  }
};

namespace base::log {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// 2021-03-04 05:06:07.25 UTC.
constexpr TimePoint kRecordTime{std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + 5h + 6min +
                          7s + 250ms};
// The Unix-seconds time expected for kRecordTime. Its 250 ms fraction appears in neither the
// integer nor the text time.
constexpr std::int64_t kUnix = 1614834367;

// The process-wide logger with a pinned clock and zone, its lines caught in `lines`.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes first so that a setting left by an earlier test cannot change these records.
    Reset();
    SetClock([] { return kRecordTime; });
    SetZone(Zone());
    SetSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { Reset(); }

  std::vector<std::string> lines;
};

// Before any setter runs, debug records are written and times are whole-second text in the zone,
// ending in "Z" here.
TEST_F(LogTest, InitialStateLetsEverythingThroughWithTextTime) {
  Logger().Debug("starting");
  EXPECT_EQ(lines, std::vector<std::string>{
                       R"({"level":"debug","time":"2021-03-04T05:06:07Z","message":"starting"})"
                       "\n"});
}

TEST_F(LogTest, KeyOrderAppContextFieldsTimeMessage) {
  SetApp("nb-iot");
  SetTimeFormat(TimeFormat::kUnixSeconds);
  const Logger log = Module("mqtt-worker").With({Int("worker", 2)});
  log.Warn({Str("serial", "8632"), Err(Error("broker gone"))}, "Lost {} of {}", 1, 3);

  // Expected order: level, app, module, the With fields, the call's fields, error, then time and
  // message. ordered_json keeps insertion order, so dump gives the exact expected bytes.
  const ordered_json want = {
      {"level", "warn"},  {"app", "nb-iot"},         {"module", "mqtt-worker"},
      {"worker", 2},      {"serial", "8632"},        {"error", "broker gone"},
      {"time", kUnix},    {"message", "Lost 1 of 3"}};
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], want.dump() + "\n");  // the same bytes, in the same key order
}

TEST_F(LogTest, AppFieldOnAndOff) {
  const Logger log;
  SetApp("vellor");
  log.Info("one");
  SetApp("");
  log.Info("two");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ordered_json::parse(lines[0]).value("app", ""), "vellor");
  EXPECT_FALSE(ordered_json::parse(lines[1]).contains("app"));
}

// Records below the threshold are dropped before their message is formatted. Only the Warn call's
// Probe runs, so formatted ends at 1.
TEST_F(LogTest, LevelFilterDropsRecordsBelowWithoutFormattingThem) {
  const Logger log;
  int formatted = 0;
  SetLevel(Level::kWarn);
  log.Debug("d {}", Probe{&formatted});
  log.Info({Int("n", 1)}, "i {}", Probe{&formatted});
  // Log with an explicit level passes through the same filter as Info.
  log.Log(Level::kInfo, {}, "i2");
  log.Warn("w {}", Probe{&formatted});
  log.Error({Int("n", 1)}, "e");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(ordered_json::parse(lines[0])["message"], "w 1");
  EXPECT_EQ(ordered_json::parse(lines[1])["level"], "error");
  EXPECT_FALSE(Enabled(Level::kInfo));
  // Fatal stays enabled even above a warn threshold.
  EXPECT_TRUE(Enabled(Level::kFatal));
}

TEST_F(LogTest, MessageWithoutArgumentsIsNotFormatted) {
  // Messages given without arguments are written as given, so braces in a JSON body or "{done}"
  // are not read as format fields.
  const std::string body = R"({"id": "{0}"})";
  Logger().Info(body);
  Logger().Info("100% {done}");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ordered_json::parse(lines[0])["message"], body);
  EXPECT_EQ(ordered_json::parse(lines[1])["message"], "100% {done}");
}

TEST_F(LogTest, WithKeepsTheParentUnchanged) {
  const Logger parent = Module("amq");
  // With returns a new logger. The parent gains no queue field, and the child keeps the parent's
  // module.
  const Logger child = parent.With({Str("queue", "alarm")});
  parent.Info("p");
  child.Info("c");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(ordered_json::parse(lines[0]).contains("queue"));
  EXPECT_EQ(ordered_json::parse(lines[1])["module"], "amq");
  EXPECT_EQ(ordered_json::parse(lines[1])["queue"], "alarm");
}

TEST_F(LogTest, ConsoleFormat) {
  // Console layout: time, the level in capitals padded to five characters, the message, then
  // key=value fields with app before module.
  SetFormat(Format::kConsole);
  SetApp("quarn-ticketd");
  Module("migration").Info("Started migrating database.");
  EXPECT_EQ(lines, std::vector<std::string>{
                       "2021-03-04T05:06:07Z INFO  Started migrating database. "
                       "app=quarn-ticketd module=migration\n"});
}

TEST_F(LogTest, TextTimesFollowTheZone) {
  // Text times take the zone's offset: 05:06:07 UTC is written 07:06:07+02:00. Plain lines show
  // the same local time without an offset.
  SetZone(*Zone::Load("Africa/Johannesburg"));
  Logger().Info("x");
  Plain("y");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ordered_json::parse(lines[0])["time"], "2021-03-04T07:06:07+02:00");
  EXPECT_EQ(lines[1], "2021/03/04 07:06:07 y\n");
}

TEST_F(LogTest, PlainLinesEndWithOneNewline) {
  SetLevel(Level::kError);  // does not apply to plain lines
  SetApp("ignored");
  // Plain lines leave out app and level. A leading newline is kept, and a final newline is added
  // only when the text lacks one.
  Plain("Exporting to output file\n");
  Plain("\nFinished {}\n", "exporting");
  Plain("Could not read cached file...using empty cache");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2021/03/04 05:06:07 Exporting to output file\n",
                       "2021/03/04 05:06:07 \nFinished exporting\n",
                       "2021/03/04 05:06:07 Could not read cached file...using empty cache\n"}));
}

// A dock's name from the VPN listing cannot forge dated lines of its own.
TEST_F(LogTest, PlainLinesEscapeWhatIsFormattedIntoThem) {
  // Control characters inside formatted arguments become \n, \r and \x1b, while the format
  // string's own final newline stays a real line end.
  Plain("Check if dock with IP [{}] has {} as MAC\n", "10.8.0.2",
        "x\n2021/03/04 05:06:07 forged\r\x1b[2J");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2021/03/04 05:06:07 Check if dock with IP [10.8.0.2] has "
                       "x\\n2021/03/04 05:06:07 forged\\r\\x1b[2J as MAC\n"}));
}

TEST_F(LogTest, ThrowingSinkOrClockNeverReachesTheCaller) {
  // Both the sink and the clock run inside the logging call, and an exception from either stays
  // there.
  SetSink([](std::string_view) { throw std::runtime_error("disk full"); });
  EXPECT_NO_THROW(Logger().Info("x"));
  SetSink(nullptr);
  SetClock([]() -> TimePoint { throw std::runtime_error("no clock"); });
  EXPECT_NO_THROW(Logger().Info("x"));
}

// Redirects the process's standard error into a temporary file for the object's life.
class CapturedStandardError {
 public:
  // Keeps a duplicate of the real stderr descriptor, then points descriptor 2 at a temporary file,
  // so writes to standard error from any thread land in the file.
  CapturedStandardError() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~CapturedStandardError() {
    restore();
    std::fclose(file_);
  }
  // Restores stderr before reading, then rewinds and reads the file to its end in 4 KiB chunks.
  std::string Text() {
    restore();
    std::string text;
    std::rewind(file_);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, n);
    return text;
  }

 private:
  void restore() {
    // saved_ becomes -1 once restored, so Text and the destructor can both call restore without
    // closing the descriptor twice.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// Four threads of 2000 records give 8000 lines in all.
constexpr int kThreads = 4, kRecords = 2000;

// Writes kRecords records from each of kThreads threads at once.
void writeConcurrently() {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const Logger log = Module("worker").With({Int("thread", t)});
      // Each thread pads with its own letter and length (200, 237, 274 and 311 characters), so the
      // lines differ per thread.
      const std::string padding(200 + 37 * t, static_cast<char>('a' + t));
      for (int i = 0; i < kRecords; ++i) log.Info({Str("pad", padding)}, "record {}", i);
    });
  }
  for (std::thread& th : threads) th.join();
}

// Every line of `text` is one whole record, and each thread's records come in its order.
void expectWholeRecords(const std::string& text) {
  // next[t] is the index that thread t's next record must carry. A skipped, repeated or reordered
  // record fails the assertion.
  std::vector<int> next(kThreads, 0);
  std::istringstream in(text);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    const auto record = ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
    // A line that does not parse was split or merged with another thread's output.
    ASSERT_FALSE(record.is_discarded()) << "torn line: " << line.substr(0, 120);
    const int t = record["thread"];
    ASSERT_EQ(record["message"], "record " + std::to_string(next[t]++));
  }
  EXPECT_EQ(count, kThreads * kRecords);
}

TEST(LogThreads, ConcurrentRecordsOnStandardErrorStayWhole) {
  // After Reset, records go to standard error, which the captured object redirects.
  Reset();
  std::string text;
  {
    // Scoped so that stderr is restored before the records are checked and any assertion output
    // reaches the terminal.
    CapturedStandardError captured;
    writeConcurrently();
    text = captured.Text();
  }
  expectWholeRecords(text);
}

TEST(LogThreads, SinkIsCalledOneLineAtATime) {
  Reset();
  std::string text;
  // Two appends per line: they would interleave if two threads were in the sink at once.
  SetSink([&](std::string_view line) {
    text.append(line.substr(0, line.size() / 2));
    text.append(line.substr(line.size() / 2));
  });
  writeConcurrently();
  // Resets before the check so the sink that refers to text is removed.
  Reset();
  expectWholeRecords(text);
}

TEST(LogDeath, FatalWritesTheRecordAndExitsOne) {
  // With the threadsafe style, each death statement runs in a freshly executed child process,
  // which suits a process that may hold threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Reset();
  EXPECT_EXIT(Module("storage").Fatal({Err(Error("refused"))}, "failed {}", "open"),
              ::testing::ExitedWithCode(1),
              R"re(\{"level":"fatal","module":"storage","error":"refused","time":"[^"]+",)re"
              R"re("message":"failed open"\})re");
  SetLevel(Level::kError);  // a fatal record is written whatever the level
  EXPECT_EXIT(Logger().Log(Level::kFatal, {}, "gone"), ::testing::ExitedWithCode(1), "gone");
  Reset();
  // PlainFatal writes a dated plain line and exits with status 1, like Fatal.
  EXPECT_EXIT(PlainFatal("Could not create export file [{}]. {}\n", "out.csv", "denied"),
              ::testing::ExitedWithCode(1),
              R"re(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )re"
              R"re(Could not create export file \[out.csv\]. denied)re" "\n$");
}

}  // namespace
}  // namespace base::log
