/*
 * Integration tests of SSHDialTimeout, RunCommand and Execute against a test SSH server reached at
 * several loopback addresses. Each test dials with settings from TestSshSettings, sending
 * keep-alives every 200 ms. The tests check output and exit status, the output limit, the host-key
 * and revocation checks, connect errors and deadlines. Counting the "password for" lines in the
 * server's log shows whether a password was ever sent. A dock's recorded commands show whether
 * anything ran there.
 */
#include "vpnaudit/ssh_util.h"

#include <libssh/server.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/loopback.h"
#include "tests/support/servers.h"
#include "tests/support/temp_folder.h"
#include "vpnaudit/dock_fixture_for_test.h"

namespace vpnaudit {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

class SshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VPNAUDIT_ASSERT_SSH(ssh_);
    settings_ = testing::TestSshSettings(ssh_);
    // 200 ms keeps keep-alives well inside every deadline these tests set.
    settings_.keepAliveInterval = 200ms;
  }

  // Returns null when the dial fails, and records the failure, so callers assert on the result.
  std::unique_ptr<SshClient> dial(const std::string& address) {
    auto client = SSHDialTimeout(address, settings_);
    EXPECT_TRUE(client) << client.error().Text();
    return client ? std::move(*client) : nullptr;
  }

  // sshd writes a "password for" line when it accepts or refuses a password; a count that stays
  // the same shows no password reached the server.
  size_t authentications() const {
    const std::string log = testing::DockRoots(ssh_).SshdLog();
    size_t n = 0;
    // Searching again from at + 1 keeps one match from being counted twice.
    for (size_t at = log.find("password for"); at != std::string::npos;
         at = log.find("password for", at + 1)) {
      ++n;
    }
    return n;
  }

  test_support::SshServer ssh_;
  SshSettings settings_;
};

TEST_F(SshTest, LogsInAndGivesOutputAndExitStatus) {
  auto client = dial(ssh_.host);
  ASSERT_TRUE(client);
  // The standard error "noise" is dropped. A non-zero exit is no error for RunCommand, only for
  // Execute.
  auto done = RunCommand(*client, "echo hi; echo noise >&2; exit 3");
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(done->output, "hi\n");
  EXPECT_EQ(done->exitStatus, 3);

  auto failed = Execute(*client, "echo hi; exit 3");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(ErrExitStatus));
  EXPECT_EQ(failed.error().Text(), "Process exited with status 3: remote command failed");

  // Output is kept byte for byte; no newline is added or trimmed.
  auto fine = Execute(*client, "printf 'a\\nb'");
  ASSERT_TRUE(fine) << fine.error().Text();
  EXPECT_EQ(*fine, "a\nb");
}

TEST_F(SshTest, CommandsWithoutAnExitStatusAndChattyStandardError) {
  auto client = dial(ssh_.host);
  ASSERT_TRUE(client);
  // A shell killed by SIGKILL sends no exit status, which RunCommand reports as an error.
  auto killed = RunCommand(*client, "kill -9 $$");
  ASSERT_FALSE(killed);
  EXPECT_THAT(killed.error().Text(), HasSubstr("without an exit status"));
  // Far more than a channel window of standard error, which is dropped as it comes.
  auto chatty = Execute(*client, "head -c 8000000 /dev/zero >&2; echo done");
  ASSERT_TRUE(chatty) << chatty.error().Text();
  EXPECT_EQ(*chatty, "done\n");
}

TEST_F(SshTest, OutputPastTheLimitEndsTheCommand) {
  // Worked: 65536 bytes pass and 65537 fail, since a chunk is refused once the output so far plus
  // its length exceeds maxOutput.
  settings_.maxOutput = 65536;
  auto client = dial(ssh_.host);
  ASSERT_TRUE(client);
  struct Case {
    std::string command;
    bool fails;
  } cases[] = {
      {"yes fcc23d340f89", true},  // never stops printing
      {"head -c 65537 /dev/zero", true},
      {"head -c 65536 /dev/zero", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto done = RunCommand(*client, c.command);
    if (!c.fails) {
      ASSERT_TRUE(done) << done.error().Text();
      // Exactly at the limit the whole output is kept.
      EXPECT_EQ(done->output.size(), 65536u);
      continue;
    }
    ASSERT_FALSE(done);
    // The error names the dock and the limit, not how much was printed.
    EXPECT_EQ(done.error().Text(), "output of the command on " + ssh_.host + " passed 65536 bytes");
  }
  // The session goes on after a command cut short.
  auto after = Execute(*client, "echo still");
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(*after, "still\n");
}

TEST_F(SshTest, HostKeyIsCheckedBeforeThePasswordGoesOut) {
  struct Case {
    std::string address;
    std::string error;
  } cases[] = {
      {"127.0.0.6", "host key of 127.0.0.6 does not match the known-hosts file"},
      {"127.0.0.7", "host key of 127.0.0.7 is not in the known-hosts file"},
  };
  const testing::DockRoots docks(ssh_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    ASSERT_TRUE(docks.Reset(c.address, testing::BridgeConf::kClean,
                            testing::UpdateScript::kWritesClean));
    const size_t before = authentications();
    auto client = SSHDialTimeout(c.address, settings_);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().Text(), c.error);
    // No command recorded and no new authentication line: nothing got past the key check.
    EXPECT_TRUE(docks.Commands(c.address).empty());
    EXPECT_EQ(authentications(), before);
  }
  // The same dock with a known key: its login does show in sshd's log.
  const size_t before = authentications();
  ASSERT_TRUE(dial("127.0.0.3"));
  EXPECT_GT(authentications(), before);
}

TEST_F(SshTest, ARevokedKeyIsRefusedBeforeThePasswordGoesOut) {
  // The test file's entries: "[127.0.0.2]:port <type> <key>", and another key for 127.0.0.6.
  std::map<std::string, std::string> entries;
  // Each line is split at its first space into the host field and the "<type> <key>" text.
  std::ifstream in(ssh_.knownHosts);
  for (std::string line; std::getline(in, line);) {
    entries[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  }
  const std::string host = fmt::format("[127.0.0.2]:{}", ssh_.port);
  const std::string good = entries[host];
  const std::string other = entries[fmt::format("[127.0.0.6]:{}", ssh_.port)];
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(other.empty());
  struct Case {
    std::string name;
    std::string file;
    bool refused;
  } cases[] = {
      {"revoked beside the old entry", host + " " + good + "\n@revoked " + host + " " + good + "\n",
       true},
      {"revoked under other host names", "@revoked 10.9.9.9,* " + good + "\n" + host + " " + good +
                                             "\n",
       true},
      {"another key revoked", "@revoked * " + other + "\n" + host + " " + good + "\n", false},
  };
  const testing::DockRoots docks(ssh_);
  const test_support::TempFolder folder("vpnaudit_known_hosts");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(docks.Reset("127.0.0.2", testing::BridgeConf::kClean,
                            testing::UpdateScript::kWritesClean));
    settings_.knownHosts = folder.Path() + "/known_hosts";
    // trunc replaces the file the previous case wrote.
    std::ofstream(settings_.knownHosts, std::ios::trunc) << c.file;
    const size_t before = authentications();
    auto client = SSHDialTimeout("127.0.0.2", settings_);
    if (!c.refused) {
      EXPECT_TRUE(client) << client.error().Text();
      continue;
    }
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().Text(), "host key of 127.0.0.2 is revoked in the known-hosts file");
    EXPECT_EQ(authentications(), before);
    EXPECT_TRUE(docks.Commands("127.0.0.2").empty());
  }
}

TEST_F(SshTest, KnownHostsEntryMustNameThePort) {
  // A plain "127.0.0.2 <key>" entry does not cover another port than 22.
  char path[] = "/tmp/vpnaudit-known-hosts-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::ifstream in(ssh_.knownHosts);
  std::string first;
  std::getline(in, first);
  const std::string plain = "127.0.0.2" + first.substr(first.find(' ')) + "\n";
  ASSERT_EQ(::write(fd, plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
  ::close(fd);
  settings_.knownHosts = path;
  auto client = SSHDialTimeout("127.0.0.2", settings_);
  ::unlink(path);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(), "host key of 127.0.0.2 is not in the known-hosts file");
}

TEST_F(SshTest, ConnectionFailuresNameTheStep) {
  const std::string port = std::to_string(ssh_.port);
  struct Case {
    std::string address;
    std::string password;
    std::string error;
  } cases[] = {
      {"127.0.0.200", ssh_.password, "connect 127.0.0.200:" + port + ": Connection refused"},
      // Read as octal elsewhere, this would reach 8.8.0.6.
      {"010.8.0.6", ssh_.password, "connect 010.8.0.6:" + port + ": not an IPv4 address"},
      {"localhost", ssh_.password, "connect localhost:" + port + ": not an IPv4 address"},
      {"127.0.0.2 ", ssh_.password, "connect 127.0.0.2 :" + port + ": not an IPv4 address"},
      {"127.0.0.2", "Wr0ng-pw-!", "password authentication refused: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // Each case sets its own password, since settings_ carries over between cases.
    settings_.password = c.password;
    auto client = SSHDialTimeout(c.address, settings_);
    ASSERT_FALSE(client);
    EXPECT_THAT(client.error().Text(), HasSubstr(c.error));
    // No error text may carry the password, not even for a refused login.
    EXPECT_THAT(client.error().Text(), Not(HasSubstr(c.password)));
  }
}

// Worked: the deadline is 1 s and the command stays silent for 3 s, but a keep-alive every 200 ms
// draws replies. The connection therefore never stays silent for a whole second.
TEST_F(SshTest, KeepAlivesHoldASlowCommandPastTheDeadline) {
  settings_.dialTimeout = 1s;
  settings_.keepAliveInterval = 200ms;
  auto client = dial(ssh_.host);
  ASSERT_TRUE(client);
  auto slow = Execute(*client, "sleep 3; echo slow");
  ASSERT_TRUE(slow) << slow.error().Text();
  EXPECT_EQ(*slow, "slow\n");
  EXPECT_FALSE(client->TimedOut());
}

TEST_F(SshTest, WithoutKeepAlivesTheDeadlineCutsASlowCommand) {
  settings_.dialTimeout = 1s;
  // Zero turns keep-alives off. After 1 s of silence Conn cuts the connection, libssh reports the
  // disconnect, and TimedOut turns true.
  settings_.keepAliveInterval = 0ms;
  auto client = dial(ssh_.host);
  ASSERT_TRUE(client);
  auto slow = Execute(*client, "sleep 3; echo slow");
  ASSERT_FALSE(slow);
  EXPECT_FALSE(slow.error().Is(ErrExitStatus));
  EXPECT_THAT(slow.error().Text(), HasSubstr("Socket error: disconnected"));
  EXPECT_TRUE(client->TimedOut());
}

TEST_F(SshTest, ARefusedKeepAliveIsAnAnswer) {
  auto client = dial(ssh_.host);
  ASSERT_TRUE(client);
  // OpenSSH refuses the request; libssh reports the refusal, and the session goes on.
  (void)ssh_send_keepalive(client->Session());
  // The refusal shows in the session's error text, which is the text keepAlive looks for.
  EXPECT_THAT(std::string(ssh_get_error(client->Session())),
              HasSubstr("Global request keepalive@openssh.com failed"));
  auto after = Execute(*client, "echo still");
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(*after, "still\n");
}

TEST_F(SshTest, ASilentDockIsCutAtTheDeadline) {
  // A loopback port that listens but never answers: the TCP connect succeeds, and the handshake
  // waits until the 1 s deadline.
  auto silent = test_support::ListenOnLoopback();
  ASSERT_TRUE(silent) << silent.error().Text();
  settings_.dialTimeout = 1s;
  settings_.port = static_cast<uint16_t>(silent->port);
  auto client = SSHDialTimeout("127.0.0.1", settings_);
  ::close(silent->fd);
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().Text(), HasSubstr("ssh handshake with 127.0.0.1:"));
}

TEST_F(SshTest, AChannelThatCannotOpenEndsTheProcess) {
  // The threadsafe style re-executes the test binary for the child instead of running the
  // statement in a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Status 3 or 4 marks a failed dial or a RunCommand that returned. Only the fatal status 1 shows
  // that the cut connection left no channel to open.
  EXPECT_EXIT(
      {
        settings_.dialTimeout = 1s;
        auto client = SSHDialTimeout(ssh_.host, settings_);
        if (!client) _exit(3);
        // Nothing arrives for longer than the deadline, so the connection is cut.
        std::this_thread::sleep_for(1500ms);
        (void)RunCommand(**client, "true");
        _exit(4);
      },
      ::testing::ExitedWithCode(1), "Failed to create session: ");
}

}  // namespace
}  // namespace vpnaudit
