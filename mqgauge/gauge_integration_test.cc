// The message count against the test RabbitMQ.

#include "mqgauge/gauge.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/amqp_broker.h"
#include "tests/support/servers.h"

namespace mqgauge {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

CommandLine optionsFor(const test_support::AmqpServer& server, const std::string& queue) {
  return CommandLine{.queue = queue,
                     .host = server.host,
                     .username = server.user,
                     .password = server.password,
                     .protocol = "amqp",
                     .port = server.port};
}

TEST(ReadMessageCount, CountsConfirmedMessages) {
  auto queue = test_support::AmqpQueue::Declare();
  ASSERT_TRUE(queue) << queue.error().Text();
  const CommandLine options = optionsFor(queue->Server(), queue->Name());
  auto empty = ReadMessageCount(options);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(*empty, 0u);
  auto publisher = test_support::AmqpConnection::Open(queue->Server());
  ASSERT_TRUE(publisher) << publisher.error().Text();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(publisher->Publish("", queue->Name(), "m"));
  auto three = ReadMessageCount(options);
  ASSERT_TRUE(three) << three.error().Text();
  EXPECT_EQ(*three, 3u);
}

TEST(ReadMessageCount, AMissingQueueIsNeverCreated) {
  auto server = test_support::Amqp();
  ASSERT_TRUE(server) << server.error().Text();
  const std::string name = test_support::UniqueName("mqgauge_missing");
  auto count = ReadMessageCount(optionsFor(*server, name));
  ASSERT_FALSE(count);
  EXPECT_THAT(count.error().Text(),
              StartsWith("Failed to declare queue: server closed the channel: 404 NOT_FOUND"));
  auto check = test_support::AmqpConnection::Open(*server);
  ASSERT_TRUE(check) << check.error().Text();
  EXPECT_FALSE(check->DeclareQueue(name, /*passive=*/true));
}

TEST(ReadMessageCount, FailuresNameTheStepAndNeverThePassword) {
  auto server = test_support::Amqp();
  ASSERT_TRUE(server) << server.error().Text();
  struct Case {
    std::string name;
    CommandLine options;
    std::string prefix;
  } cases[] = {
      {"wrong password", optionsFor(*server, "q"), "connection.open: "},
      {"closed port", optionsFor(*server, "q"), "connection.open: "},
      {"http", optionsFor(*server, "q"), "connection.open: unsupported protocol [http]"},
  };
  cases[0].options.password = "Wr0ng-pw-@:/";
  cases[1].options.port = 1;
  cases[2].options.protocol = "http";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto count = ReadMessageCount(c.options);
    ASSERT_FALSE(count);
    EXPECT_THAT(count.error().Text(), StartsWith(c.prefix));
    EXPECT_THAT(count.error().Text(), Not(HasSubstr(c.options.password)));
  }
}

TEST(RunMqgauge, AFailureIsOneDatedLineAndStatusOne) {
  auto server = test_support::Amqp();
  ASSERT_TRUE(server) << server.error().Text();
  const std::string port = std::to_string(server->port);
  const std::string queue = test_support::UniqueName("mqgauge_missing");
  std::vector<std::string> args = {"mqgauge",   "-host",     server->host, "-port",
                                   port,        "-username", server->user, "-password",
                                   server->password, "-queue", queue};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  EXPECT_EXIT(runMqgauge(static_cast<int>(argv.size()), argv.data()),
              ::testing::ExitedWithCode(1),
              ::testing::ContainsRegex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                       "Failed to declare queue: "));
}

TEST(RunMqgauge, ACountThatCannotBeWrittenIsAFailure) {
  auto queue = test_support::AmqpQueue::Declare();
  ASSERT_TRUE(queue) << queue.error().Text();
  const auto& server = queue->Server();
  std::vector<std::string> args = {"mqgauge",        "-host",     server.host,
                                   "-port",          std::to_string(server.port),
                                   "-username",      server.user, "-password",
                                   server.password,  "-queue",    queue->Name()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"full", "write standard output: No space left on device"},
      {"closed", "write standard output: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (c.name == "full") {
            ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
          } else {
            ::close(STDOUT_FILENO);
          }
          runMqgauge(static_cast<int>(argv.size()), argv.data());
        },
        ::testing::ExitedWithCode(1), c.error);
  }
}

}  // namespace
}  // namespace mqgauge
