/*
 * Tests how routing rows are parsed and how status files are read. ParseRoutingRow is checked
 * against a table of lines. GetConnectedDocksFromFile is checked with fixture files, a missing
 * path, paths that are no regular file and an empty file, with the log captured where an error is
 * expected.
 */
#include "vpnaudit/vpn.h"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "vpnaudit/plain_log_for_test.h"

namespace vpnaudit {
namespace {

using ::testing::ElementsAre;

// VPNAUDIT_FIXTURES must be defined as a string when this file is compiled; it names the folder of
// fixture status files.
const std::string kFixtures = VPNAUDIT_FIXTURES;

TEST(ParseRoutingRow, PatternAndSplit) {
  // Each line comes with the dock it must give, or nullopt. A CR stays only when the name is the
  // last field, tabs are not trimmed, and group values are not range-checked, so 999 and 66666
  // pass.
  struct Case {
    std::string_view line;
    std::optional<OpenVPNDock> dock;
  } cases[] = {
      {"10.8.0.6, dock-17 ,203.0.113.5:1194,Thu Dec 17 09:29:58 2026",
       OpenVPNDock{.ID = "dock-17", .IP = "10.8.0.6"}},
      {"dock-17,10.8.0.6,203.0.113.5:1194", std::nullopt},
      {"10.8.0.6,", OpenVPNDock{.ID = "", .IP = "10.8.0.6"}},
      {"10.8.0.6,dock-17,203.0.113.5:1194,Thu\r", OpenVPNDock{.ID = "dock-17", .IP = "10.8.0.6"}},
      {"10.8.0.6,dock-17\r", OpenVPNDock{.ID = "dock-17\r", .IP = "10.8.0.6"}},
      {"10.8.0.6,\tdock-17", OpenVPNDock{.ID = "\tdock-17", .IP = "10.8.0.6"}},
      {"10.8.0.6,  ", OpenVPNDock{.ID = "", .IP = "10.8.0.6"}},
      {"1.2.3,x", std::nullopt},
      {"10.8.0.6 ,x", std::nullopt},
      {" 10.8.0.6,x", std::nullopt},
      {"10.8.0.6x,y", std::nullopt},
      {"10..0.6,x", std::nullopt},
      {"10.8.0.6", std::nullopt},
      {"999.8.0.66666,big", OpenVPNDock{.ID = "big", .IP = "999.8.0.66666"}},
      {"\xd9\xa1.2.3.4,arabic-digit", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Prints the line, with its escapes, next to any failed expectation.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.line)));
    EXPECT_EQ(ParseRoutingRow(c.line), c.dock);
  }
}

TEST(GetConnectedDocksFromFile, KeepsFileOrderAndDuplicates) {
  auto docks = GetConnectedDocksFromFile(kFixtures + "/openvpn-status.csv");
  ASSERT_TRUE(docks) << docks.error().Text();
  const std::string ip = "127.0.0.200";
  // The expected order keeps duplicates and the empty name as they stand, with nothing merged.
  EXPECT_THAT(*docks, ElementsAre(OpenVPNDock{"dock-17", ip}, OpenVPNDock{"", ip},
                                  OpenVPNDock{"\tdock-tab", ip}, OpenVPNDock{"dock-21", ip},
                                  OpenVPNDock{"dock-17", ip}));
}

TEST(GetConnectedDocksFromFile, CrLfKeepsTheCrOnlyInASecondAndLastField) {
  auto docks = GetConnectedDocksFromFile(kFixtures + "/openvpn-status-crlf.csv");
  ASSERT_TRUE(docks) << docks.error().Text();
  const std::string ip = "127.0.0.200";
  // Only the row whose name is its last field keeps the CR; dock-17's row has more fields after
  // the name.
  EXPECT_THAT(*docks, ElementsAre(OpenVPNDock{"dock-17", ip}, OpenVPNDock{"dock-21\r", ip}));
}

TEST(GetConnectedDocksFromFile, MissingFileIsLoggedAndReturned) {
  testing::PlainLogCapture log;
  const std::string path = kFixtures + "/no-such-status.csv";
  auto docks = GetConnectedDocksFromFile(path);
  ASSERT_FALSE(docks);
  const std::string error = fmt::format("open {}: No such file or directory", path);
  EXPECT_EQ(docks.error().Text(), error);
  EXPECT_THAT(log.Messages(),
              ElementsAre(fmt::format("Could not read VPN docks from [{}], error |{}|", path,
                                      error)));
}

TEST(GetConnectedDocksFromFile, WhatIsNoRegularFileIsRefusedUnread) {
  const test_support::TempFolder folder("vpnaudit_status");
  const std::string fifo = folder.Path() + "/status.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: an open that waits never ends
  // The folder, /dev/zero and the fifo must each fail with the same read error and one log line,
  // without blocking on the fifo.
  for (const std::string& path : {folder.Path(), std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE(path);
    testing::PlainLogCapture log;
    auto docks = GetConnectedDocksFromFile(path);
    ASSERT_FALSE(docks);
    const std::string error = fmt::format("read {}: not a regular file", path);
    EXPECT_EQ(docks.error().Text(), error);
    EXPECT_THAT(log.Messages(),
                ElementsAre(fmt::format("Could not read VPN docks from [{}], error |{}|", path,
                                        error)));
  }
}

TEST(GetConnectedDocksFromFile, FileWithoutRowsGivesNoDocks) {
  const test_support::TempFolder folder("vpnaudit_status");
  const std::string empty = folder.Path() + "/empty.csv";
  // The temporary stream creates an empty file and closes it at the end of the statement.
  std::ofstream{empty};
  auto docks = GetConnectedDocksFromFile(empty);
  ASSERT_TRUE(docks) << docks.error().Text();
  EXPECT_TRUE(docks->empty());
}

}  // namespace
}  // namespace vpnaudit
