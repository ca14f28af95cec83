// Whole audit runs: the listing from the management peer, the docks on the test sshd.

#include "vpnaudit/audit.h"

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"
#include "tests/support/vpn_management/vpn_management_peer.h"
#include "vpnaudit/dock_fixture_for_test.h"
#include "vpnaudit/plain_log_for_test.h"

namespace vpnaudit {
namespace {

using Peer = test_support::VpnManagementPeer;
using testing::BridgeConf;
using testing::UpdateScript;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Handed to every telnet listing; the tests then check that no log line carries it.
constexpr std::string_view kTelnetPassword = "T3ln3t-pw";

// Each test gets its own test sshd and settings aimed at it; peer_ keeps the management peer
// serving until the fixture is torn down, after document has returned.
class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VPNAUDIT_ASSERT_SSH(ssh_);
    // Tests that want the docks elsewhere change settings_.ssh after this, as the signal test does
    // with the port.
    settings_.ssh = testing::TestSshSettings(ssh_);
  }

  // A listing of `rows` ("address,name") served by a fresh peer.
  VPNStatusConfig listing(const std::vector<std::string>& rows) {
    auto peer = Peer::Start(Peer::Dialogue(rows));
    EXPECT_TRUE(peer) << peer.error().Text();
    // Stored in the fixture rather than left local, so the peer outlives this call and is still
    // there when document dials it.
    peer_ = std::move(*peer);
    // With LiveConnect set the listing comes from the peer at TelnetServer; the status file name
    // is never opened on this path.
    return VPNStatusConfig{.LiveConnect = true,
                           .TelnetServer = peer_->Address(),
                           .Password = std::string(kTelnetPassword),
                           .StatusFile = "unused.csv"};
  }

  // regex_match must match the whole line, not a part of it, so each pattern covers a line from
  // start to end; "[1-4] - \(1/300\) ..." matches only lines that begin with a worker number from
  // 1 to 4.
  static int count(const std::vector<std::string>& lines, const std::string& pattern) {
    const std::regex re(pattern);
    int n = 0;
    for (const auto& l : lines) n += std::regex_match(l, re) ? 1 : 0;
    return n;
  }

  test_support::SshServer ssh_;
  AuditSettings settings_;
  std::unique_ptr<Peer> peer_;
};

TEST_F(AuditTest, ThreeHundredUnreachableDocks) {
  std::vector<std::string> rows;
  for (int i = 1; i <= 300; ++i) rows.push_back(fmt::format("127.0.0.200,dock-{}", i));
  auto config = listing(rows);
  testing::PlainLogCapture log;
  document("cache.json", config, 4, settings_);
  const auto lines = log.Messages();
  for (int i = 1; i <= 300; ++i) {
    SCOPED_TRACE(i);
    // The worker number may be any of 1 to 4, since any worker can take job i; the job number
    // follows the listing's order.
    EXPECT_EQ(count(lines, fmt::format("[1-4] - \\({}/300\\) Registering new dock with VPN ID "
                                       "of dock-{}",
                                       i, i)),
              1);
    EXPECT_EQ(log.Count(fmt::format("Could not retrieve dock [dock-{}]. [general error "
                                    "connecting to dock]",
                                    i)),
              1);
  }
  // The totals catch extra lines, for other docks or in another format, that the per-dock counts
  // would miss.
  EXPECT_EQ(count(lines, ".* Registering new dock .*"), 300);
  EXPECT_EQ(count(lines, "Could not retrieve dock .*"), 300);
}

// An empty listing hands out no job: document must return without the end-of-hand-out line or any
// registering line.
TEST_F(AuditTest, AnEmptyListReturnsAtOnce) {
  auto config = listing({});
  testing::PlainLogCapture log;
  document("cache.json", config, 4, settings_);
  EXPECT_FALSE(log.Contains("Submitted all request"));
  EXPECT_FALSE(log.Contains("Registering"));
}

TEST_F(AuditTest, AWorkerCountBelowOneRunsOneWorker) {
  auto config = listing({"127.0.0.200,dock-a", "127.0.0.200,dock-b", "127.0.0.200,dock-c"});
  testing::PlainLogCapture log;
  document("cache.json", config, 0, settings_);
  const auto lines = log.Messages();
  // The warning about the worker count must be logged first, before any job; all three jobs then
  // carry worker number 1.
  EXPECT_EQ(lines.front(), "Worker count 0 is below 1, using 1 worker");
  EXPECT_EQ(count(lines, "1 - \\([123]/3\\) Registering new dock with VPN ID of dock-[abc]"), 3);
  EXPECT_EQ(count(lines, "Could not retrieve dock .*"), 3);
}

TEST_F(AuditTest, ASignalEndsTheWaitButNotTheHandOut) {
  // Fifty docks that accept and never speak (2 s each), and a signal already waiting. The
  // status file's listing does not look at signals (a telnet listing would end the run), so the
  // hand-out is the first to see it.
  auto silent = test_support::ListenOnLoopback();
  ASSERT_TRUE(silent) << silent.error().Text();
  settings_.ssh.port = static_cast<uint16_t>(silent->port);
  // 50 jobs over 25 workers make two rounds: the last job is handed out only once a worker gives
  // up on its first silent dock, after about 2 s, well inside the 60 s wait below.
  settings_.ssh.dialTimeout = 2s;
  const test_support::TempFolder folder("vpnaudit_status");
  const VPNStatusConfig config{.LiveConnect = false,
                               .TelnetServer = "",
                               .Password = "",
                               .StatusFile = folder.Path() + "/openvpn.csv"};
  {
    std::ofstream status(config.StatusFile);
    for (int i = 1; i <= 50; ++i) status << fmt::format("127.0.0.1,dock-{}\n", i);
  }
  ASSERT_TRUE(settings_.signals->Offer(SIGINT));
  EXPECT_FALSE(settings_.signals->Offer(SIGTERM));  // one slot: dropped
  // This style runs the child as a fresh run of the test binary, which repeats SetUp and the
  // offers above, so the child's own signal slot also holds SIGINT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Workers are still busy when the run returns; the child ends without waiting for them.
  EXPECT_EXIT(
      {
        // As in the program, whose signal routing ignores SIGPIPE: a worker cut off at the
        // end of the child may still write to a closed socket.
        std::signal(SIGPIPE, SIG_IGN);
        testing::PlainLogCapture log;
        document("cache.json", config, 25, settings_);
        std::string wrong;
        if (log.Count("Signal to exit caught...not waiting for outstanding results") != 1) {
          // Broken expectations are collected into one text and turned into the exit status, since
          // the parent judges the child only by its exit code.
          wrong += "not one signal line; ";
        }
        if (log.Contains("Submitted all request")) wrong += "waited for results; ";
        if (log.Contains("Could not retrieve dock")) wrong += "waited for a dock; ";
        // Every job was handed out: the workers reach the last one in their second round.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (count(log.Messages(), ".* \\(50/50\\) Registering new dock with VPN ID of "
                                     "dock-50") == 0 &&
               std::chrono::steady_clock::now() < deadline) {
          // Polls every 50 ms for the registering line of job 50 for up to 60 s; the check after
          // the loop then wants exactly one such line.
          std::this_thread::sleep_for(50ms);
        }
        if (count(log.Messages(), ".* \\(50/50\\) Registering .*") != 1) wrong += "no job 50; ";
        fmt::print(stderr, "{}", wrong);
        _exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::close(silent->fd);
}

TEST_F(AuditTest, ASignalEndsARunThatIsStillListing) {
  // Logged in, then nothing more: without the signal the listing would wait out its limits.
  auto peer = Peer::Start({Peer::Send("ENTER PASSWORD:"), Peer::WaitLine(), Peer::Silent()});
  ASSERT_TRUE(peer) << peer.error().Text();
  const VPNStatusConfig config{.LiveConnect = true,
                               .TelnetServer = (*peer)->Address(),
                               .Password = std::string(kTelnetPassword),
                               .StatusFile = ""};
  // Caps how long the child could hang if the signal went unseen.
  settings_.telnet.idle = 3s;
  ASSERT_TRUE(settings_.signals->Offer(SIGTERM));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The port is matched as any number, since the peer picks its own; the fatal line must end in
  // the name of the offered signal.
  EXPECT_EXIT(document("cache.json", config, 4, settings_), ::testing::ExitedWithCode(1),
              ContainsRegex("Could not read connected docks direct from Telnet \\[127\\.0\\.0\\.1:"
                            "[0-9]+\\]\\. listing stopped by signal SIGTERM\n"));
}

TEST_F(AuditTest, MixedDocksEachGetTheirOutcome) {
  const testing::DockRoots docks(ssh_);
  struct Root {
    std::string address;
    BridgeConf conf;
    UpdateScript script;
  } roots[] = {
      {"127.0.0.2", BridgeConf::kLowerCaseMac, UpdateScript::kWritesClean},
      {"127.0.0.3", BridgeConf::kUpperCaseMac, UpdateScript::kWritesClean},
      {"127.0.0.4", BridgeConf::kClean, UpdateScript::kWritesClean},
      {"127.0.0.5", BridgeConf::kMissing, UpdateScript::kWritesClean},
      {"127.0.0.6", BridgeConf::kLowerCaseMac, UpdateScript::kWritesClean},
      {"127.0.0.7", BridgeConf::kLowerCaseMac, UpdateScript::kWritesClean},
      {"127.0.0.8", BridgeConf::kLowerCaseMac, UpdateScript::kFails},
  };
  // A failed Reset stops the test before the run starts, so the outcomes below always start from
  // these states.
  for (const auto& r : roots) ASSERT_TRUE(docks.Reset(r.address, r.conf, r.script));
  auto config = listing({"127.0.0.2,dock-2", "127.0.0.3,dock-3", "127.0.0.4,dock-4",
                         "127.0.0.5,dock-5", "127.0.0.6,dock-6", "127.0.0.7,dock-7",
                         "127.0.0.8,dock-8", "127.0.0.200,dock-200"});
  testing::PlainLogCapture log;
  document("cache.json", config, 3, settings_);

  const std::string lookUp(kLookUpCommand);
  const std::string repair(kRepairCommand);
  const std::string clean(testing::kCleanBridgeConf);
  // What each root shows after the run: the commands it ran, in order, and its bridge config text,
  // nullopt when the file is absent. .6 and .7 run nothing and keep their original config,
  // matching the connect failures logged for them below.
  struct Outcome {
    std::string address;
    std::vector<std::string> commands;
    std::optional<std::string> conf;
  } outcomes[] = {
      {"127.0.0.2", {lookUp, repair}, clean},
      {"127.0.0.3", {lookUp, repair}, clean},
      {"127.0.0.4", {lookUp}, clean},
      {"127.0.0.5", {lookUp}, std::nullopt},
      {"127.0.0.6", {}, "connection cloud\nremote_clientid dock-fcc23d340f89\n"},
      {"127.0.0.7", {}, "connection cloud\nremote_clientid dock-fcc23d340f89\n"},
      {"127.0.0.8", {lookUp, repair}, std::nullopt},
  };
  for (const auto& o : outcomes) {
    SCOPED_TRACE(o.address);
    EXPECT_EQ(docks.Commands(o.address), o.commands);
    EXPECT_EQ(docks.BridgeConfText(o.address), o.conf);
  }
  const auto lines = log.Messages();
  // These counts rely on whole-line matches, so a line with extra text does not count.
  EXPECT_EQ(count(lines, "Correcting Zolt MAC"), 3);
  EXPECT_EQ(count(lines, "MAC is correct"), 2);
  EXPECT_EQ(count(lines, "Could not retrieve MAC address\\. Process exited with status 1: .*"), 1);
  // Each of the three docks the run could not connect to logs one connect line and one retrieve
  // line; the total of three below leaves no retrieve failure for any other dock.
  for (const std::string dock : {"dock-6", "dock-7", "dock-200"}) {
    SCOPED_TRACE(dock);
    EXPECT_EQ(count(lines, "Could not connect to dock " + dock + ", experienced .*"), 1);
    EXPECT_EQ(log.Count("Could not retrieve dock [" + dock + "]. [general error connecting to "
                        "dock]"),
              1);
  }
  EXPECT_EQ(count(lines, "Could not retrieve dock .*"), 3);
  // The check line is logged once for each listed dock, reached or not: eight rows, eight lines.
  EXPECT_EQ(count(lines, "Check if dock with IP \\[127\\.0\\.0\\.[0-9]+\\] has fcc23d340f89 as MAC"),
            8);
  // Raw lines, as written, are checked too, so neither password appears in any part of a log line.
  for (const auto& line : log.Raw()) {
    EXPECT_THAT(line, Not(HasSubstr(ssh_.password)));
    EXPECT_THAT(line, Not(HasSubstr(std::string(kTelnetPassword))));
  }
}

TEST_F(AuditTest, ListingFailuresEndTheProcess) {
  // No thread runs yet, and a re-run child would pick another closed port.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Each expected line must start at the start of the output or after a newline, with a
  // "YYYY/MM/DD hh:mm:ss " time stamp.
  const std::string stamp = "(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  const VPNStatusConfig file{.LiveConnect = false,
                             .TelnetServer = "",
                             .Password = std::string(kTelnetPassword),
                             .StatusFile = "/nonexistent/openvpn.csv"};
  // A missing status file gives two lines: the reader's error and then the fatal line, both
  // carrying the open error; neither password may appear.
  EXPECT_EXIT(document("cache.json", file, 4, settings_), ::testing::ExitedWithCode(1),
              AllOf(ContainsRegex(stamp + "Could not read VPN docks from \\[/nonexistent/"
                                          "openvpn\\.csv\\], error \\|open /nonexistent/"
                                          "openvpn\\.csv: No such file or directory\\|\n"),
                    ContainsRegex(stamp + "Could not read connected docks from \\[/nonexistent/"
                                          "openvpn\\.csv\\]\\. open /nonexistent/openvpn\\.csv: "
                                          "No such file or directory\n"),
                    Not(HasSubstr(ssh_.password)), Not(HasSubstr(std::string(kTelnetPassword)))));

  // A port that was bound and then closed, so a connect to it is refused.
  auto closed = test_support::ListenOnLoopback();
  ASSERT_TRUE(closed) << closed.error().Text();
  const std::string server = fmt::format("127.0.0.1:{}", closed->port);
  ::close(closed->fd);
  const VPNStatusConfig telnet{.LiveConnect = true,
                               .TelnetServer = server,
                               .Password = std::string(kTelnetPassword),
                               .StatusFile = ""};
  // The telnet failure gives two lines as well: the connect error and the fatal line naming the
  // server.
  EXPECT_EXIT(document("cache.json", telnet, 4, settings_), ::testing::ExitedWithCode(1),
              AllOf(ContainsRegex(stamp + "Could not connect to telnet server\\. \\[connect " +
                                  server + ": Connection refused\\]\n"),
                    ContainsRegex(stamp + "Could not read connected docks direct from Telnet \\[" +
                                  server + "\\]\\. connect " + server + ": Connection refused\n"),
                    Not(HasSubstr(ssh_.password)), Not(HasSubstr(std::string(kTelnetPassword)))));
}

}  // namespace
}  // namespace vpnaudit
