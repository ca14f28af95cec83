/*
 * Tests of the dock cache export and the CSV writer. ExportDocks is run on fixture caches, and its
 * output is compared with a golden CSV and with the captured log lines. Death tests drive failures
 * in reading the cache and in writing the export; each must end with status 1 and leave an earlier
 * export untouched. ReadDockCache gets texts that are no array, and arrays with odd elements.
 * CsvWriter is checked on which fields it quotes and on a device that refuses every write.
 */
#include "vpnaudit/export.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/servers.h"
#include "tests/support/temp_folder.h"
#include "vpnaudit/csv_writer.h"
#include "vpnaudit/plain_log_for_test.h"

namespace vpnaudit {
namespace {

using ::testing::ElementsAre;

// The fixture folder, from the VPNAUDIT_FIXTURES macro; cache.json and cache-golden.csv are read
// from it.
const std::string kFixtures = VPNAUDIT_FIXTURES;
// The header row alone, which is the whole export when the cache gives no records.
constexpr std::string_view kHeader =
    "VPN ID,MAC,Dock type,Zolt Installed,Zolt Version,Key Updater,Created on,Comment,Error\n";

// An export path of the test's own, removed afterwards.
class ExportTest : public ::testing::Test {
 protected:
  // std::filesystem::remove returns false for a path that was never written, so a test that failed
  // before its export leaves no error here.
  void TearDown() override { std::filesystem::remove(out_); }
  const std::filesystem::path out_ =
      std::filesystem::temp_directory_path() / (test_support::UniqueName("vpnaudit_export") + ".csv");
};

TEST_F(ExportTest, GoldenFile) {
  // Made before the export so that the export's log lines land in it.
  testing::PlainLogCapture log;
  ExportDocks(kFixtures + "/cache.json", out_);
  EXPECT_EQ(test_support::ReadFile(out_.string()),
            test_support::ReadFile(kFixtures + "/cache-golden.csv"));
  // A cache that reads fine logs only the start line.
  EXPECT_THAT(log.Messages(), ElementsAre("Exporting to output file"));
}

// A cache that does not exist counts as no records. The output is still replaced by the header,
// and the failed open is logged, not fatal.
TEST_F(ExportTest, AMissingCacheGivesTheHeaderOnly) {
  testing::PlainLogCapture log;
  ExportDocks(kFixtures + "/no-such-cache.json", out_);
  EXPECT_EQ(test_support::ReadFile(out_.string()), kHeader);
  EXPECT_THAT(log.Messages(), ElementsAre("Exporting to output file",
                                          "Could not read cached file...using empty cache"));
}

// A folder and /dev/zero both open but are no regular file, so ReadRegular refuses them without
// reading. The path shows twice in the fatal line: once from ExportDocks' text and once from
// ReadRegular's "read <path>:" prefix.
TEST_F(ExportTest, ACacheThatCannotBeReadEndsTheExportBeforeItsFile) {
  const test_support::TempFolder folder("vpnaudit_cache");
  // The earlier export that must survive each child's death.
  std::ofstream(out_) << "earlier export\n";
  // No thread runs, and a re-run child would make a folder of another name.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const std::string& cache : {folder.Path(), std::string("/dev/zero")}) {
    SCOPED_TRACE(cache);
    // The child's standard error must hold the whole fatal line, through its final "\n".
    EXPECT_EXIT(ExportDocks(cache, out_), ::testing::ExitedWithCode(1),
                ::testing::HasSubstr(fmt::format("Could not read cached file [{}]. read {}: not "
                                                 "a regular file\n",
                                                 cache, cache)));
    // Checked in the parent after each child: the process ended before the export file was
    // touched.
    EXPECT_EQ(test_support::ReadFile(out_.string()), "earlier export\n");
  }
}

TEST_F(ExportTest, AFailedExportLeavesTheEarlierOneWhole) {
  const test_support::TempFolder folder("vpnaudit_cache");
  const std::string cache = folder.Path() + "/cache.json";
  {
    // 3000 records, each with a VPN ID of its own, so the CSV grows well past the 16384-byte limit
    // set below.
    std::ofstream out(cache);
    out << "[";
    // Worked: i = 0 writes {"VPNID": "dock-0"} with no comma, and each later i writes a comma
    // first, so the text is a valid array.
    for (int i = 0; i < 3000; ++i) out << (i ? "," : "") << R"({"VPNID": "dock-)" << i << R"("})";
    out << "]";
  }
  std::ofstream(out_) << "earlier export\n";
  // In the child, SIGXFSZ is ignored so that passing the limit makes write fail with EFBIG ("File
  // too large"). Otherwise a signal would kill the child, and ExitedWithCode(1) would not match.
  GTEST_FLAG_SET(death_test_style, "fast");
  // A file-size limit makes the export's writes fail part way through.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small{};
        small.rlim_cur = small.rlim_max = 16384;
        ::setrlimit(RLIMIT_FSIZE, &small);
        ExportDocks(cache, out_);
      },
      ::testing::ExitedWithCode(1), "Could not write export file \\[.*\\]\\. File too large");
  // The limit and the ignored signal lived only in the child; the parent still sees the earlier
  // export.
  EXPECT_EQ(test_support::ReadFile(out_.string()), "earlier export\n");
  // Any file in the folder whose name is out_'s name plus a dot counts as a temporary export left
  // behind.
  for (const auto& entry : std::filesystem::directory_iterator(out_.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(out_.filename().string() + "."))
        << entry.path() << " was left behind";
  }
}

// The header alone written over 100000 bytes must leave none of the old bytes after it.
TEST_F(ExportTest, ReplacesALongerFileWhole) {
  std::ofstream(out_) << std::string(100000, 'z');
  ExportDocks(kFixtures + "/no-such-cache.json", out_);
  EXPECT_EQ(test_support::ReadFile(out_.string()), kHeader);
}

// Empty, not JSON, an object, a JSON string, cut short, and null: none is an array, so none gives
// records.
TEST(ReadDockCache, WhatIsNoArrayGivesNoRecords) {
  for (std::string_view text : {"", "not json", "{\"VPNID\": \"x\"}", "\"[]\"", "[1,", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ReadDockCache(text).empty());
  }
  // Worked: the lower-case key "vpnid" still fills VPNID. null and 3 each give an empty record, so
  // the count stays 3.
  const auto docks = ReadDockCache(R"([{"vpnid": "a", "DockType": 1}, null, 3])");
  ASSERT_EQ(docks.size(), 3u);
  EXPECT_EQ(docks[0].VPNID, "a");
  EXPECT_EQ(docks[0].DockType, 1);
  EXPECT_EQ(docks[1].VPNID, "");
  EXPECT_EQ(docks[2].VPNID, "");
}

// Each field is paired with whether NeedsQuotes must ask for quotes; a comma, a quote, a line
// break or a leading blank would otherwise shift or merge columns.
TEST(CsvWriter, QuotesWhatWouldShiftAColumn) {
  struct Case {
    std::string_view field;
    bool quoted;
  } cases[] = {
      {"", false},          {"plain", false},        {"a,b", true},
      {"x\"y", true},       {"line\nbreak", true},   {"cr\rhere", true},
      {" lead", true},      {"\tlead", true},        {"\xc2\xa0nbsp", true},
      {"\xe3\x80\x80ideographic", true},             {"\xe2\x80\x8bzero-width", false},
      {"trailing ", false}, {"\xff" "bad first byte", false},
      {"\xc2", false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the control and high bytes, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.field)));
    EXPECT_EQ(CsvWriter::NeedsQuotes(c.field), c.quoted);
  }
}

TEST(CsvWriter, AFailedWriteIsReported) {
  // /dev/full opens for writing, and every write to it fails with ENOSPC.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CsvWriter csv(fd);
  base::Status st = base::Ok();
  // More than one buffer's worth reaches the device before the flush.
  for (int i = 0; i < 1000 && st; ++i) st = csv.WriteRow({"dock", "0a1b2c3d4e5f"});
  // If every row still fit in the buffer, the error shows at the flush instead.
  if (st) st = csv.Flush();
  ::close(fd);
  ASSERT_FALSE(st);
  // strerror's text for ENOSPC, with nothing added.
  EXPECT_EQ(st.error().Text(), "No space left on device");
}

}  // namespace
}  // namespace vpnaudit
