// The built mqgauge run whole against the test RabbitMQ: the count alone on standard output,
// or one dated line on standard error and status 1.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/amqp_broker.h"
#include "tests/support/amqp_control.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/loopback.h"
#include "tests/support/servers.h"
#include "tests/support/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> argsFor(const test_support::AmqpServer& server, const std::string& queue) {
  return {"-host",     server.host, "-port",     std::to_string(server.port),
          "-username", server.user, "-password", server.password,
          "-queue",    queue};
}

// The option `name` of `args` set to `value`.
std::vector<std::string> with(std::vector<std::string> args, const std::string& name,
                              const std::string& value) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      args[i + 1] = value;
      return args;
    }
  }
  args.insert(args.end(), {name, value});
  return args;
}

class MqgaugeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto queue = test_support::AmqpQueue::Declare();
    ASSERT_TRUE(queue) << queue.error().Text();
    queue_.emplace(std::move(*queue));
  }

  // One failure: status 1, nothing on standard output, one dated line that begins with
  // `prefix`, and no password anywhere.
  void expectFailure(const std::vector<std::string>& args, const std::string& prefix,
                     const std::string& password) {
    EXPECT_EQ(mqgauge_.Run(args), 1);
    EXPECT_EQ(mqgauge_.Stdout(), "");
    const std::string err = mqgauge_.Stderr();
    const std::regex line(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^\n]*\n$)");
    EXPECT_TRUE(std::regex_match(err, line)) << err;
    EXPECT_EQ(err.substr(std::min<size_t>(20, err.size()), prefix.size()), prefix) << err;
    EXPECT_THAT(err, Not(HasSubstr(password)));
  }

  std::optional<test_support::AmqpQueue> queue_;
  test_support::DaemonHarness mqgauge_{MQGAUGE_BINARY};
};

TEST_F(MqgaugeRun, PrintsTheCountAloneWithoutALineEnd) {
  const auto args = argsFor(queue_->Server(), queue_->Name());
  ASSERT_EQ(mqgauge_.Run(args), 0) << mqgauge_.Stderr();
  EXPECT_EQ(mqgauge_.Stdout(), "0");
  EXPECT_EQ(mqgauge_.Stderr(), "");

  auto publisher = test_support::AmqpConnection::Open(queue_->Server());
  ASSERT_TRUE(publisher) << publisher.error().Text();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(publisher->Publish("", queue_->Name(), "m"));
  ASSERT_EQ(mqgauge_.Run(args), 0) << mqgauge_.Stderr();
  EXPECT_EQ(mqgauge_.Stdout(), "3");
  EXPECT_EQ(mqgauge_.Stderr(), "");
}

TEST_F(MqgaugeRun, AMissingQueueFailsAndStaysMissing) {
  const std::string missing = test_support::UniqueName("mqgauge_missing");
  expectFailure(argsFor(queue_->Server(), missing),
                "Failed to declare queue: ", queue_->Server().password);
  auto check = test_support::AmqpConnection::Open(queue_->Server());
  ASSERT_TRUE(check) << check.error().Text();
  EXPECT_FALSE(check->DeclareQueue(missing, /*passive=*/true)) << missing << " was created";
}

TEST_F(MqgaugeRun, FailuresNameTheStepAndNeverThePassword) {
  const auto args = argsFor(queue_->Server(), queue_->Name());
  const std::string password = queue_->Server().password;
  const std::string closed = std::to_string(test_support::UnusedLoopbackPort());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string prefix;
    std::string password;
  } cases[] = {
      {"wrong password", with(args, "-password", "Wr0ng-pw-@:/"),
       "connection.open: ", "Wr0ng-pw-@:/"},
      {"closed port", with(args, "-port", closed), "connection.open: ", password},
      {"http", with(args, "-protocol", "http"), "connection.open: unsupported protocol [http]",
       password},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(c.args, c.prefix, c.password);
  }
}

// While it runs, the process list shows the password's option but not its value.
TEST_F(MqgaugeRun, ThePasswordIsHiddenFromTheProcessList) {
  // A broker that takes the connection and never answers keeps mqgauge waiting.
  auto silent = test_support::ListenOnLoopback();
  ASSERT_TRUE(silent) << silent.error().Text();
  const std::string password = "S3cr3t-mq-pw";
  ASSERT_TRUE(mqgauge_.Start(with(with(argsFor(queue_->Server(), queue_->Name()), "-port",
                                        std::to_string(silent->port)),
                                   "-password", password)));
  // Once mqgauge has connected, it has parsed its options and hidden the value.
  pollfd incoming{.fd = silent->fd, .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&incoming, 1, 60000), 1) << "mqgauge never connected";
  const int connection = ::accept(silent->fd, nullptr, nullptr);
  const std::string cmdline =
      test_support::ReadFile(fmt::format("/proc/{}/cmdline", mqgauge_.Pid()));
  mqgauge_.Stop();
  ::close(connection);
  ::close(silent->fd);
  EXPECT_THAT(cmdline, HasSubstr(std::string("-password\0", 10)));
  EXPECT_THAT(cmdline, Not(HasSubstr(password)));
}

// No URL is built, so an account whose password holds URL delimiters works.
TEST_F(MqgaugeRun, APasswordWithUrlDelimitersWorks) {
  test_support::AmqpServer account = queue_->Server();
  account.user = test_support::UniqueName("mqgauge_user");
  account.password = "p@ss:w/rd@host:1/";
  auto added = test_support::AmqpAddUser(account.user, account.password);
  ASSERT_TRUE(added) << added.error().Text();
  const int status = mqgauge_.Run(argsFor(account, queue_->Name()));
  auto deleted = test_support::AmqpDeleteUser(account.user);
  EXPECT_TRUE(deleted) << deleted.error().Text();
  EXPECT_EQ(status, 0) << mqgauge_.Stderr();
  EXPECT_EQ(mqgauge_.Stdout(), "0");
  EXPECT_EQ(mqgauge_.Stderr(), "");
}

}  // namespace
