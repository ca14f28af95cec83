// The check of one dock against the test sshd, whose docks' roots the tests set up.

#include "vpnaudit/dock.h"

#include <sys/wait.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vpnaudit/dock_fixture_for_test.h"
#include "vpnaudit/exit_path.h"
#include "vpnaudit/plain_log_for_test.h"
#include "tests/support/wait.h"

namespace vpnaudit {
namespace {

using testing::BridgeConf;
using testing::UpdateScript;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Pins the composed look-up text, so any change to InvalidMAC or the command parts fails the build
// here.
static_assert(kLookUpCommand == "cat /etc/mosquitto/conf.d/bridge.conf | grep -i fcc23d340f89 || true");

class DockTest : public ::testing::Test {
 protected:
  // Every test logs in to the test sshd as its test account rather than root.
  void SetUp() override {
    VPNAUDIT_ASSERT_SSH(ssh_);
    settings_ = testing::TestSshSettings(ssh_);
  }
  test_support::SshServer ssh_;
  SshSettings settings_;
};

const std::string kCheck = "Check if dock with IP [127.0.0.2] has fcc23d340f89 as MAC";
const std::string kGetting =
    "Getting dock's Zolt MAC: [cat /etc/mosquitto/conf.d/bridge.conf | grep -i fcc23d340f89 || "
    "true]";
// The repair command as the dock's command log records it.
const std::string kRepair =
    "rm -fr /etc/mosquitto/conf.d/bridge.conf && /etc/mosquitto/bridge_cfg_update.bash";

// Each case resets the dock root, runs the whole check, and compares the log lines, the commands
// the dock received, and bridge.conf afterwards.
TEST_F(DockTest, LooksUpAndRepairsByWhatTheBridgeConfigurationHolds) {
  struct Case {
    std::string name;
    BridgeConf conf;
    UpdateScript script;
    std::vector<std::string> log;  // after the look-up line
    bool repaired;
    // In "failing repair" the rm has already run when the script exits 1, so no file remains. In
    // "missing", cat fails but "|| true" leaves an empty output.
    std::optional<std::string> confAfter;  // nullopt: no file
  } cases[] = {
      {"lower-case MAC", BridgeConf::kLowerCaseMac, UpdateScript::kWritesClean,
       {"Correcting Zolt MAC"}, true, std::string(testing::kCleanBridgeConf)},
      {"upper-case MAC", BridgeConf::kUpperCaseMac, UpdateScript::kWritesClean,
       {"Correcting Zolt MAC"}, true, std::string(testing::kCleanBridgeConf)},
      {"clean", BridgeConf::kClean, UpdateScript::kWritesClean, {"MAC is correct"}, false,
       std::string(testing::kCleanBridgeConf)},
      {"missing", BridgeConf::kMissing, UpdateScript::kWritesClean, {"MAC is correct"}, false,
       std::nullopt},
      {"failing repair", BridgeConf::kLowerCaseMac, UpdateScript::kFails,
       {"Correcting Zolt MAC",
        "Could not retrieve MAC address. Process exited with status 1: remote command failed"},
       true, std::nullopt},
      // A look-up that prints past the limit fails the check; nothing is repaired.
      {"flooding look-up", BridgeConf::kFlood, UpdateScript::kWritesClean,
       {"Could not retrieve MAC address. output of the command on 127.0.0.2 passed 1048576 "
        "bytes"},
       false, testing::FloodBridgeConf()},
  };
  const testing::DockRoots docks(ssh_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(docks.Reset("127.0.0.2", c.conf, c.script));
    testing::PlainLogCapture log;
    // A failed look-up or repair still gives Ok; only a connection failure is returned.
    EXPECT_TRUE(CheckZoltMAC("dock-2", "127.0.0.2", InvalidMAC, settings_));
    std::vector<std::string> want = {kCheck, kGetting};
    want.insert(want.end(), c.log.begin(), c.log.end());
    EXPECT_THAT(log.Messages(), ElementsAreArray(want));
    // The look-up always runs; the repair follows only when the case expects it.
    std::vector<std::string> commands = {std::string(kLookUpCommand)};
    if (c.repaired) commands.push_back(kRepair);
    EXPECT_THAT(docks.Commands("127.0.0.2"), ElementsAreArray(commands));
    EXPECT_EQ(docks.BridgeConfText("127.0.0.2"), c.confAfter);
  }
}

TEST_F(DockTest, AFailedConnectionIsTheOnlyErrorReturned) {
  testing::PlainLogCapture log;
  auto checked = CheckZoltMAC("dock-7", "127.0.0.7", InvalidMAC, settings_);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().Is(ErrDockConnection));
  EXPECT_EQ(checked.error().Text(), "general error connecting to dock");
  EXPECT_THAT(log.Messages(),
              ElementsAre("Check if dock with IP [127.0.0.7] has fcc23d340f89 as MAC",
                          "Could not connect to dock dock-7, experienced host key of 127.0.0.7 "
                          "is not in the known-hosts file"));
  // No raw log line may end in two newlines.
  for (const auto& line : log.Raw()) EXPECT_FALSE(line.ends_with("\n\n")) << line;
}

TEST_F(DockTest, CorrectZoltMacComparesItsOutputExactly) {
  const testing::DockRoots docks(ssh_);
  ASSERT_TRUE(docks.Reset("127.0.0.2", BridgeConf::kLowerCaseMac, UpdateScript::kWritesClean));
  // One client is reused for both repairs.
  auto client = SSHDialTimeout("127.0.0.2", settings_);
  ASSERT_TRUE(client) << client.error().Text();
  testing::PlainLogCapture log;
  // The script prints "updated": no MAC in it, in either case.
  EXPECT_EQ(CorrectZoltMac(**client, InvalidMAC), true);
  // With "updated" as the text to find, the script's own output holds it, so the result is false.
  EXPECT_EQ(CorrectZoltMac(**client, "updated"), false);
}

TEST_F(DockTest, TheProcessEndsOnlyAfterARunningRepair) {
  const testing::DockRoots docks(ssh_);
  ASSERT_TRUE(docks.Reset("127.0.0.2", BridgeConf::kLowerCaseMac,
                          UpdateScript::kSlowWritesClean));
  // The threadsafe style runs the death test in a freshly started child, which is needed here
  // because the child starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child, the check runs on a detached thread. Once the dock logs its second command (the
  // repair), endProcess(0) must wait out the script's two-second sleep before it calls _exit.
  EXPECT_EXIT(
      {
        std::thread([&] { (void)CheckZoltMAC("dock-2", "127.0.0.2", InvalidMAC, settings_); })
            .detach();
        // Once the repair command has reached the dock, end the process.
        if (!test_support::WaitUntil([&] { return docks.Commands("127.0.0.2").size() >= 2; })) {
          // Status 3 makes the exit-code check fail when the repair never arrives.
          endProcess(3);  // the repair command never came
        }
        endProcess(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The slow script had finished: the dock has its new configuration.
  EXPECT_EQ(docks.BridgeConfText("127.0.0.2"), std::string(testing::kCleanBridgeConf));
}

}  // namespace
}  // namespace vpnaudit
