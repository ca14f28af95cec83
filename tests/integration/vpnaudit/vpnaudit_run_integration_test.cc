// The built vpnaudit run whole, as an operator runs it: the version answer, the export of the
// dock cache, and the audit over either listing (status file or the management interface,
// played on loopback). The listed docks are on 127.0.0.200, where nothing answers on port 22,
// and the known-hosts file is empty, so no dock ever sees a password.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/daemon_harness.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"
#include "tests/support/vpn_management/vpn_management_peer.h"

namespace {

using Peer = test_support::VpnManagementPeer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kFixtures = VPNAUDIT_FIXTURES;
constexpr std::string_view kSshPassword = "S5h-pw-!";
constexpr std::string_view kTelnetPassword = "T3ln3t-pw";
constexpr std::string_view kHeader =
    "VPN ID,MAC,Dock type,Zolt Installed,Zolt Version,Key Updater,Created on,Comment,Error\n";

class VpnauditRun : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(path("known_hosts")).flush(); }

  [[nodiscard]] std::string path(const std::string& file) const {
    return vpnaudit_.Dir() + "/" + file;
  }

  // The audit's options around `more`: both passwords, the empty known-hosts file.
  [[nodiscard]] std::vector<std::string> auditArgs(std::vector<std::string> more) const {
    std::vector<std::string> args = {"-ssh-password", std::string(kSshPassword),
                                     "-known-hosts",  path("known_hosts"),
                                     "-workers",      "2"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The lines of standard error with their stamps taken off. A stamped line is
  // "YYYY/MM/DD HH:MM:SS message"; a message of several lines continues unstamped.
  [[nodiscard]] std::vector<std::string> messages() const {
    static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    std::vector<std::string> out;
    std::istringstream lines(vpnaudit_.Stderr());
    for (std::string line; std::getline(lines, line);) {
      out.push_back(std::regex_search(line, stamp) ? line.substr(20) : "(unstamped) " + line);
    }
    return out;
  }

  [[nodiscard]] std::vector<std::string> messagesStartingWith(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& m : messages()) {
      if (m.starts_with(prefix)) out.push_back(m);
    }
    return out;
  }

  // Neither password in anything the run wrote.
  void expectNoPasswordShown() const {
    for (const std::string& text : {vpnaudit_.Stdout(), vpnaudit_.Stderr()}) {
      EXPECT_THAT(text, Not(HasSubstr(kSshPassword)));
      EXPECT_THAT(text, Not(HasSubstr(kTelnetPassword)));
    }
  }

  test_support::DaemonHarness vpnaudit_{VPNAUDIT_BINARY};
};

TEST_F(VpnauditRun, VersionIsAnsweredFirstAndAlone) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"-version", "-export"}, {"-export", "-version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(vpnaudit_.Run(args), 0);
    EXPECT_EQ(vpnaudit_.Stdout(), "vpnaudit\nVersion: 1.1.3\n");
    EXPECT_EQ(vpnaudit_.Stderr(), "");
    EXPECT_FALSE(std::filesystem::exists(path("export.csv")));
  }
}

TEST_F(VpnauditRun, ExportWritesTheCsvOfTheCache) {
  std::ofstream(path("not-json.json")) << "[{\"VPNID\": \"dock-1\",";
  std::ofstream(path("object.json")) << R"({"VPNID": "dock-1"})";
  struct Case {
    std::string cache;
    std::string want;
    bool missing;
  } cases[] = {
      {kFixtures + "/cache.json", test_support::ReadFile(kFixtures + "/cache-golden.csv"), false},
      {path("no-such-cache.json"), std::string(kHeader), true},
      {path("not-json.json"), std::string(kHeader), false},
      {path("object.json"), std::string(kHeader), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cache);
    ASSERT_EQ(vpnaudit_.Run({"-export", "-cache", c.cache, "-export-file", "out.csv"}), 0)
        << vpnaudit_.Stderr();
    EXPECT_EQ(test_support::ReadFile(path("out.csv")), c.want);
    EXPECT_EQ(vpnaudit_.Stdout(), "");
    std::vector<std::string> want = {"Exporting to output file"};
    if (c.missing) want.emplace_back("Could not read cached file...using empty cache");
    want.insert(want.end(), {"", "(unstamped) Finished exporting"});
    EXPECT_EQ(messages(), want);
  }
  // The default export file, in the working folder.
  ASSERT_EQ(vpnaudit_.Run({"-export", "-cache", path("object.json")}), 0);
  EXPECT_EQ(test_support::ReadFile(path("export.csv")), kHeader);
}

TEST_F(VpnauditRun, AnExportThatCannotBeWrittenEndsWithStatusOne) {
  struct Case {
    std::string exportFile;
    std::string line;
  } cases[] = {
      {path("no/such/folder/out.csv"), "Could not create export file [" +
                                           path("no/such/folder/out.csv") +
                                           "]. No such file or directory"},
      {"/dev/full", "Could not write export file [/dev/full]. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exportFile);
    EXPECT_EQ(vpnaudit_.Run(
                  {"-export", "-cache", kFixtures + "/cache.json", "-export-file", c.exportFile}),
              1);
    auto lines = messages();
    ASSERT_EQ(lines.size(), 2u) << vpnaudit_.Stderr();
    EXPECT_EQ(lines[0], "Exporting to output file");
    EXPECT_THAT(lines[1], StartsWith(c.line));
  }
  // A device is written in place, never replaced by a file renamed over it.
  struct stat full{};
  ASSERT_EQ(::stat("/dev/full", &full), 0);
  EXPECT_TRUE(S_ISCHR(full.st_mode)) << "/dev/full was replaced";
}

// Only the exact word "telnet" asks the management interface; the telnet address given here
// has nobody listening, so a run that tried it would end with status 1.
TEST_F(VpnauditRun, AnyOtherModeAuditsTheDocksOfTheStatusFile) {
  const std::string unused = "127.0.0.1:" + std::to_string(test_support::UnusedLoopbackPort());
  for (const std::string mode : {"file", "FILE", "TELNET"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(vpnaudit_.Run(
                  auditArgs({"-mode", mode, "-openvpn", kFixtures + "/openvpn-status.csv",
                             "-telnet", unused, "-telnet-password", std::string(kTelnetPassword)})),
              0)
        << vpnaudit_.Stderr();
    // The five rows of the routing table that match, duplicates and odd names kept (the tab
    // of one written escaped, as every control character of a dated line).
    std::vector<std::string> jobs;
    for (auto& m : messages()) {
      static const std::regex line(R"(^\d - \((\d)/5\) Registering new dock with VPN ID of (.*)$)");
      std::smatch match;
      if (std::regex_match(m, match, line)) jobs.push_back(match[1].str() + " " + match[2].str());
    }
    std::sort(jobs.begin(), jobs.end());
    EXPECT_THAT(jobs, ElementsAre("1 dock-17", "2 ", "3 \\tdock-tab", "4 dock-21", "5 dock-17"));
    auto failed = messagesStartingWith("Could not retrieve dock [");
    std::sort(failed.begin(), failed.end());
    EXPECT_THAT(
        failed,
        ElementsAre("Could not retrieve dock [\\tdock-tab]. [general error connecting to dock]",
                    "Could not retrieve dock []. [general error connecting to dock]",
                    "Could not retrieve dock [dock-17]. [general error connecting to dock]",
                    "Could not retrieve dock [dock-17]. [general error connecting to dock]",
                    "Could not retrieve dock [dock-21]. [general error connecting to dock]"));
    auto lines = messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "(unstamped) Finished documenting");
    EXPECT_EQ(vpnaudit_.Stdout(), "");
    expectNoPasswordShown();
  }
}

TEST_F(VpnauditRun, TelnetModeAsksTheManagementInterface) {
  auto peer = Peer::Start(Peer::Dialogue({"127.0.0.200,dock-t1", "127.0.0.200,dock-t2"}));
  ASSERT_TRUE(peer) << peer.error().Text();
  ASSERT_EQ(vpnaudit_.Run(auditArgs(
                {"-telnet", (*peer)->Address(), "-telnet-password", std::string(kTelnetPassword)})),
            0)
      << vpnaudit_.Stderr();
  ASSERT_TRUE((*peer)->WaitClientClosed());
  EXPECT_EQ((*peer)->Received(), "T3ln3t-pw\r\nstatus\r\nquit\r\n");
  EXPECT_EQ(messagesStartingWith("Could not retrieve dock [").size(), 2u);
  EXPECT_EQ(messages().back(), "(unstamped) Finished documenting");
  expectNoPasswordShown();
}

TEST_F(VpnauditRun, AListingThatFailsEndsWithStatusOne) {
  const std::string refused = "127.0.0.1:" + std::to_string(test_support::UnusedLoopbackPort());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> prefixes;
  } cases[] = {
      {{"-mode", "file", "-openvpn", "missing.csv"},
       {"Could not read VPN docks from [missing.csv], error |",
        "Could not read connected docks from [missing.csv]. "}},
      {{"-telnet", refused, "-telnet-password", std::string(kTelnetPassword)},
       {"Could not connect to telnet server. [",
        "Could not read connected docks direct from Telnet [" + refused + "]. "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(vpnaudit_.Run(auditArgs(c.args)), 1);
    auto lines = messages();
    ASSERT_EQ(lines.size(), c.prefixes.size()) << vpnaudit_.Stderr();
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.prefixes[i]));
    EXPECT_THAT(lines, Not(Contains("(unstamped) Finished documenting")));
    expectNoPasswordShown();
  }
}

// While a run is held in its listing, ps shows neither password.
TEST_F(VpnauditRun, PasswordsLeaveTheCommandLineOnceParsed) {
  auto peer = Peer::Start({Peer::Send("ENTER PASSWORD:"), Peer::WaitLine(), Peer::Silent()});
  ASSERT_TRUE(peer) << peer.error().Text();
  ASSERT_TRUE(vpnaudit_.Start(auditArgs(
      {"-telnet", (*peer)->Address(), "-telnet-password", std::string(kTelnetPassword)})));
  ASSERT_TRUE(vpnaudit_.Await([&] { return (*peer)->Received().ends_with("\r\n"); }))
      << vpnaudit_.Stderr();
  std::string cmdline =
      test_support::ReadFile("/proc/" + std::to_string(vpnaudit_.Pid()) + "/cmdline");
  EXPECT_THAT(cmdline, HasSubstr(std::string("-ssh-password\0xxxxxxxx\0", 23)));
  EXPECT_THAT(cmdline, HasSubstr(std::string("-telnet-password\0xxxxxxxxx\0", 27)));
  EXPECT_THAT(cmdline, Not(HasSubstr(kSshPassword)));
  EXPECT_THAT(cmdline, Not(HasSubstr(kTelnetPassword)));
  // The peer going away ends the listing, and with it the run.
  peer->reset();
  EXPECT_FALSE(vpnaudit_.Await([] { return false; }));
  EXPECT_EQ(vpnaudit_.Stop(), 1);
  EXPECT_THAT(messages(),
              Contains(StartsWith("Could not read connected docks direct from Telnet [")));
  expectNoPasswordShown();
}

}  // namespace
