/*
 * Exercises the test cases through newTestCase with a publisher that records instead of sending:
 * the state sequences each case accepts or rejects, the withdrawals they cause, which judgements
 * reach the log through UpdateOtaState, what Init publishes and how each case changes an image. A
 * fresh case is built for each sequence or mode, so no check depends on reports sent to another.
 */
#include "tessard/service/test_case.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/write.h"
#include "tessard/service/firmware_header.h"
#include "tests/support/log_capture.h"

namespace tessard::service {
namespace {

// Default-constructed options for the base class, whose two publishing methods CountingPublisher
// overrides.
const receiver::MqttServerOptions kNoBrokerOptions{};

// Counts announcements instead of publishing them.
class CountingPublisher : public MqttPublisher {
 public:
  CountingPublisher() : MqttPublisher(kNoBrokerOptions) {}
  // Records "<euid> <json>" so a test can compare the whole announcement as one string.
  void sendOTAUpdate(std::string_view euid, const DeviceFirmwareUpdate& update) const override {
    // Cases may be called from several request threads at once, so both vectors are appended under
    // mu_; they are mutable because the overrides are const.
    std::lock_guard lock(mu_);
    sends.push_back(std::string(euid) + " " + base::json::Write(update));
  }
  void clearOTAUpdate(std::string_view euid) const override {
    std::lock_guard lock(mu_);
    clears.emplace_back(euid);
  }
  mutable std::vector<std::string> sends;
  mutable std::vector<std::string> clears;

 private:
  mutable std::mutex mu_;
};

// Leaves deviceId 1, reference "1" and start 123456789 at their defaults, which give the announced
// path "/nb-iot/device/v1/ota/1/1".
const TestCaseSettings kSettings{.euid = "E1", .version = "0.2.1"};

struct Report {
  std::string state;
  std::string version;
  std::string error;
  std::string want;  // the error's text; empty: none
};

struct Sequence {
  const char* name;
  const char* mode;
  std::vector<Report> reports;
  // How many clearOTAUpdate calls the whole sequence must cause.
  std::size_t withdraws;
};

TEST(OtaTestCaseSequences, ReportsAreJudgedAsEachCaseExpects) {
  // Notable rows: a generic "done" without a version keeps the case at "downloaded", so a retry
  // completes; a fourth generic report after "done" matches no branch and passes; failure cases
  // stay at "downloading", so each later failure report with an accepted code withdraws again; the
  // download case fails a fourth "downloading" because only three are counted.
  const Sequence sequences[] = {
      {"generic happy path, a fourth report ignored",
       "generic",
       {{"downloading", "", "", ""},
        {"downloaded", "", "", ""},
        {"done", "0.2.1", "", ""},
        {"downloading", "", "", ""}},
       1},
      {"done without a version, then the right done",
       "generic",
       {{"downloading", "", "", ""},
        {"downloaded", "", "", ""},
        {"done", "", "", "version expected"},
        {"done", "0.2.1", "", ""}},
       1},
      {"another version",
       "generic",
       {{"downloading", "", "", ""},
        {"downloaded", "", "", ""},
        {"done", "9.9", "", "version mismatch"}},
       0},
      {"wrong first report",
       "",
       {{"downloaded", "", "", "expected downloading found downloaded"}},
       0},
      {"wrong second report",
       "x",
       {{"downloading", "", "", ""}, {"done", "0.2.1", "", "expected downloaded found done"}},
       0},
      {"wrong third report",
       "generic",
       {{"downloading", "", "", ""},
        {"downloaded", "", "", ""},
        {"failed", "", "", "expected done found failed"}},
       0},
      {"crc failure without a code",
       "crc",
       {{"downloading", "", "", ""}, {"failed", "", "", ""}},
       1},
      {"pcb failure with its code",
       "pcb",
       {{"downloading", "", "", ""}, {"error", "", "invalid_pcb", ""}},
       1},
      {"family failure with a foreign code",
       "family",
       {{"downloading", "", "", ""}, {"error", "", "invalid_crc", "family incorrect"}},
       0},
      {"flash failure with a foreign code",
       "flash",
       {{"downloading", "", "", ""}, {"failed", "", "invalid_pcb", "crc calcuration error"}},
       0},
      {"crc with a foreign code",
       "crc",
       {{"downloading", "", "", ""}, {"failed", "", "x", "crc calcuration error"}},
       0},
      {"pcb with a foreign code",
       "pcb",
       {{"downloading", "", "", ""}, {"failed", "", "invalid_family", "pcb incorrect"}},
       0},
      {"a repeated failure withdraws again",
       "flash",
       {{"downloading", "", "", ""},
        {"failed", "", "", ""},
        {"error", "", "invalid_flash_crc", ""}},
       2},
      {"failure case, downloading twice",
       "crc",
       {{"downloading", "", "", ""},
        {"downloading", "", "", "expected error|failed|downloading found downloading"}},
       0},
      {"failure case, a wrong first report",
       "family",
       {{"failed", "", "", "expected downloading found failed"}},
       0},
      {"download case, a fourth downloading",
       "download",
       {{"downloading", "", "", ""},
        {"downloading", "", "", ""},
        {"downloading", "", "", ""},
        {"downloading", "", "", "expected error found downloading"}},
       0},
      {"download case, then failures",
       "download",
       {{"downloading", "", "", ""},
        {"downloading", "", "", ""},
        {"downloading", "", "", ""},
        {"error", "", "", ""},
        {"failed", "", "", ""}},
       0},
      {"download case, a wrong early report",
       "download",
       {{"downloading", "", "", ""}, {"done", "", "", "expected downloading found done"}},
       0},
      {"check case ignores reports",
       "check",
       {{"done", "", "", ""}, {"failed", "", "x", ""}, {"downloading", "", "", ""}},
       0},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.name);
    CountingPublisher publisher;
    auto testCase = newTestCase(s.mode, publisher, kSettings);
    for (std::size_t i = 0; i < s.reports.size(); ++i) {
      SCOPED_TRACE(i);
      const Report& r = s.reports[i];
      // Called directly rather than through UpdateOtaState, so the judgement comes back instead of
      // only being logged.
      auto judged = testCase->HandleUpdateState(1, "1", r.state, r.version, r.error, "");
      if (r.want.empty()) {
        EXPECT_TRUE(judged) << judged.error().Text();
      } else {
        ASSERT_FALSE(judged);
        EXPECT_EQ(judged.error().Text(), r.want);
      }
    }
    // Counts withdrawals across the whole sequence, e.g. 2 for the flash row whose two failure
    // reports are both accepted.
    EXPECT_EQ(publisher.clears.size(), s.withdraws);
    // HandleUpdateState never announces; only Init publishes.
    EXPECT_TRUE(publisher.sends.empty());
  }
}

TEST(OtaTestCaseSequences, TheCasesOwnLinesAndTheReturnedErrorAreLoggedButNeverReturned) {
  test_support::LogCapture log;
  CountingPublisher publisher;
  auto family = newTestCase("family", publisher, kSettings);
  EXPECT_TRUE(family->UpdateOtaState(1, "1", "downloading", "", "", ""));
  // A foreign code is logged twice, once by HandleUpdateState naming the expected code and once by
  // UpdateOtaState with the returned error's text, yet UpdateOtaState still returns Ok.
  EXPECT_TRUE(family->UpdateOtaState(1, "1", "failed", "", "invalid_crc", ""));
  EXPECT_EQ(log.WithMessage("Expected `invalid_family` error").size(), 1u);
  EXPECT_EQ(log.WithMessage("family incorrect").size(), 1u);
  // lastState is still "downloading", so a codeless failure is accepted and the withdrawal logs
  // the euid from the settings.
  EXPECT_TRUE(family->UpdateOtaState(1, "1", "failed", "", "", ""));
  EXPECT_EQ(log.WithMessage("Clearing OTA queue for [E1]").size(), 1u);

  log.Clear();
  auto generic = newTestCase("generic", publisher, kSettings);
  // A generic case given "done" first logs both its own line and the StateError text.
  EXPECT_TRUE(generic->UpdateOtaState(1, "1", "done", "", "", ""));
  EXPECT_EQ(log.WithMessage("Expect state to be downloading not done").size(), 1u);
  EXPECT_EQ(log.WithMessage("expected downloading found done").size(), 1u);

  log.Clear();
  auto check = newTestCase("check", publisher, kSettings);
  // CheckErrorTest overrides UpdateOtaState as well, so nothing reaches the log.
  EXPECT_TRUE(check->UpdateOtaState(1, "1", "done", "", "", ""));
  EXPECT_TRUE(log.Records().empty());
}

TEST(OtaTestCase, InitPublishesOrWithdrawsAndTheLatestCheckNamesTheDevice) {
  CountingPublisher publisher;
  auto generic = newTestCase("anything", publisher, kSettings);
  // Init announces to the settings' euid E1.
  generic->Init();
  ASSERT_EQ(publisher.sends.size(), 1u);
  EXPECT_EQ(publisher.sends[0],
            R"(E1 {"path":"/nb-iot/device/v1/ota/1/1","version":"0.2.1","start":123456789})");

  // Replaces the stored euid with E2, so the withdrawal after "done" below clears E2, not the E1
  // that Init announced to.
  auto answer = generic->CheckForUpdate("E2");
  ASSERT_TRUE(answer);
  EXPECT_EQ(base::json::Write(*answer),
            R"({"path":"/nb-iot/device/v1/ota/1/1","version":"0.2.1","start":123456789})");
  auto window = generic->DeviceInUpgradeWindow(7, "x");
  ASSERT_TRUE(window);
  EXPECT_TRUE(*window);
  for (const char* state : {"downloading", "downloaded"}) {
    ASSERT_TRUE(generic->HandleUpdateState(1, "1", state, "", "", ""));
  }
  ASSERT_TRUE(generic->HandleUpdateState(1, "1", "done", "0.2.1", "", ""));
  EXPECT_EQ(publisher.clears, std::vector<std::string>{"E2"});
  // Withdrawn, but a later check still answers the announcement.
  EXPECT_TRUE(generic->CheckForUpdate("E2"));
  // No further send: checks never republish, they only answer.
  EXPECT_EQ(publisher.sends.size(), 1u);

  CountingPublisher second;
  // The check case's Init withdraws E1 and publishes nothing.
  newTestCase("check", second, kSettings)->Init();
  EXPECT_TRUE(second.sends.empty());
  EXPECT_EQ(second.clears, std::vector<std::string>{"E1"});
}

// Builds a JSON header padded with zero bytes to kHeaderSize, then body bytes up to `size`; a size
// under kHeaderSize truncates into the header.
std::string imageWithHeader(std::size_t size) {
  std::string img(R"({"ver":"1.0","family":"a","pcb":"b","crc32":7})");
  img.resize(kHeaderSize, '\0');
  // i % 251 makes each body byte depend on its offset, so a shifted or lost byte fails the
  // comparison.
  for (std::size_t i = kHeaderSize; i < size; ++i) img += static_cast<char>(i % 251);
  img.resize(size, '\0');
  return img;
}

TEST(OtaTestCase, EachCaseAltersTheImageAsItsTableSays) {
  const std::string file = imageWithHeader(1000);
  const std::string pcbHeader = R"({"ver":"1.0","family":"a","pcb":"badpcb","crc32":7})";
  const std::string familyHeader = R"({"ver":"1.0","family":"morvet","pcb":"b","crc32":7})";
  // A rewritten image is exactly 384 bytes: the new header JSON, zeros up to kHeaderSize, then the
  // original body bytes up to 384.
  auto expectRewritten = [&](const std::string& got, const std::string& header) {
    ASSERT_EQ(got.size(), kCutImageSize);
    EXPECT_EQ(got.substr(0, header.size()), header);
    EXPECT_EQ(got.substr(header.size(), kHeaderSize - header.size()),
              std::string(kHeaderSize - header.size(), '\0'));
    EXPECT_EQ(got.substr(kHeaderSize), file.substr(kHeaderSize, kCutImageSize - kHeaderSize));
  };
  CountingPublisher publisher;
  {
    SCOPED_TRACE("pcb");
    auto got = newTestCase("pcb", publisher, kSettings)->ManipulateFirmware(file);
    ASSERT_TRUE(got) << got.error().Text();
    // Both rewritten headers are 51 bytes against the original's 46; expectRewritten needs them to
    // fit within kHeaderSize.
    EXPECT_EQ(pcbHeader.size(), 51u);
    expectRewritten(*got, pcbHeader);
  }
  {
    SCOPED_TRACE("family");
    auto got = newTestCase("family", publisher, kSettings)->ManipulateFirmware(file);
    ASSERT_TRUE(got) << got.error().Text();
    expectRewritten(*got, familyHeader);
  }
  {
    SCOPED_TRACE("crc on a 200-byte image");
    const std::string small = imageWithHeader(200);
    auto got = newTestCase("crc", publisher, kSettings)->ManipulateFirmware(small);
    ASSERT_TRUE(got) << got.error().Text();
    // The crc case only cuts: the 200-byte image comes back whole, followed by 184 zero bytes.
    EXPECT_EQ(*got, small + std::string(kCutImageSize - 200, '\0'));
  }
  for (const char* mode : {"flash", "generic"}) {
    SCOPED_TRACE(mode);
    auto got = newTestCase(mode, publisher, kSettings)->ManipulateFirmware(file);
    ASSERT_TRUE(got);
    // flash and generic leave the image untouched at its full 1000 bytes.
    EXPECT_EQ(*got, file);
  }
  for (const char* mode : {"pcb", "family"}) {
    SCOPED_TRACE(std::string(mode) + " on a 100-byte image");
    // 100 bytes is below kHeaderSize here, so rewriteHeader refuses before reading a header.
    auto got = newTestCase(mode, publisher, kSettings)->ManipulateFirmware(std::string(100, 'x'));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "firmware image shorter than its header");
  }
  // Captures only from here, so the earlier calls' log lines are not counted.
  test_support::LogCapture log;
  for (const char* mode : {"check", "download"}) {
    SCOPED_TRACE(mode);
    auto got = newTestCase(mode, publisher, kSettings)->ManipulateFirmware(file);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "no update available");
  }
  // Only the download case logs on refusal; the check case refuses silently, hence exactly one
  // line.
  EXPECT_EQ(log.WithMessage("Returning error when requesting firmware").size(), 1u);
}

}  // namespace
}  // namespace tessard::service
