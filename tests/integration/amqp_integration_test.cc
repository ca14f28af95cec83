// RabbitMQ as the test harness provides it: the exchange "quarn" routes a confirmed publish
// to a fresh bound queue, the broker's refusals come back as errors, and the broker's control
// command counts, deletes and cuts off.

#include <functional>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/amqp_broker.h"
#include "tests/support/amqp_control.h"
#include "tests/support/wait.h"

namespace {

using test_support::AmqpConnection;
using test_support::AmqpQueue;
using test_support::kQuarnExchange;
using ::testing::HasSubstr;

class AmqpIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = test_support::Amqp();
    ASSERT_TRUE(server) << server.error().Text();
    auto queue = AmqpQueue::Declare();
    ASSERT_TRUE(queue) << queue.error().Text();
    queue_.emplace(std::move(*queue));
    auto connection = AmqpConnection::Open(*server);
    ASSERT_TRUE(connection) << connection.error().Text();
    amqp_.emplace(std::move(*connection));
  }

  std::optional<AmqpQueue> queue_;
  std::optional<AmqpConnection> amqp_;
};

TEST_F(AmqpIntegrationTest, RoutesThroughTheQuarnExchangeToABoundQueue) {
  auto declared = test_support::DeclareQuarnExchange(*amqp_);
  ASSERT_TRUE(declared) << declared.error().Text();
  auto bound = amqp_->BindQueue(queue_->Name(), kQuarnExchange, "alarm.logic.dal");
  ASSERT_TRUE(bound) << bound.error().Text();

  auto published = amqp_->Publish(kQuarnExchange, "alarm.logic.dal", R"({"workflow":1})");
  ASSERT_TRUE(published) << published.error().Text();
  auto got = amqp_->Get(queue_->Name());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, std::optional<std::string>(R"({"workflow":1})"));
  got = amqp_->Get(queue_->Name());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, std::nullopt);

  auto lost = amqp_->Publish(kQuarnExchange, "alarm.logic.unbound", "{}");
  ASSERT_FALSE(lost);
  EXPECT_THAT(lost.error().Text(), HasSubstr("routed the message to no queue"));
}

TEST_F(AmqpIntegrationTest, RefusalsComeBackAsErrorsAndTheConnectionGoesOn) {
  struct Case {
    const char* name;
    std::function<base::Status()> call;
    const char* reply;
  } cases[] = {
      {"passive declare of a missing queue",
       [&] { return amqp_->DeclareQueue(test_support::UniqueName("missing"), true); },
       "404 NOT_FOUND"},
      {"publish to a missing exchange",
       [&] { return amqp_->Publish(test_support::UniqueName("missing"), "x", "{}"); },
       "404 NOT_FOUND"},
      {"redeclare the exchange with another type",
       [&] { return amqp_->DeclareExchange(kQuarnExchange, "direct", true); },
       "406 PRECONDITION_FAILED"},
  };
  ASSERT_TRUE(test_support::DeclareQuarnExchange(*amqp_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = c.call();
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().Text(), HasSubstr(c.reply));
    auto still = amqp_->DeclareQueue(queue_->Name(), /*passive=*/true);
    EXPECT_TRUE(still) << still.error().Text();
  }
}

TEST_F(AmqpIntegrationTest, AFreshQueueIsDeletedAfterwards) {
  std::string name;
  {
    auto queue = AmqpQueue::Declare();
    ASSERT_TRUE(queue) << queue.error().Text();
    EXPECT_NE(queue->Name(), queue_->Name());
    name = queue->Name();
    auto exists = amqp_->DeclareQueue(name, /*passive=*/true);
    EXPECT_TRUE(exists) << exists.error().Text();
  }
  auto gone = amqp_->DeclareQueue(name, /*passive=*/true);
  ASSERT_FALSE(gone) << name << " was left behind";
  EXPECT_THAT(gone.error().Text(), HasSubstr("404 NOT_FOUND"));
}

// The default exchange ("") routes by the queue's name.
TEST_F(AmqpIntegrationTest, ControlCountsTheMessagesOfAQueue) {
  EXPECT_EQ(test_support::AmqpQueueMessages(queue_->Name()).value(), 0);
  for (const char* body : {"one", "two"}) ASSERT_TRUE(amqp_->Publish("", queue_->Name(), body));
  EXPECT_EQ(test_support::AmqpQueueMessages(queue_->Name()).value(), 2);
  ASSERT_TRUE(amqp_->Get(queue_->Name()));
  EXPECT_EQ(test_support::AmqpQueueMessages(queue_->Name()).value(), 1);

  const std::string missing = test_support::UniqueName("missing");
  auto none = test_support::AmqpQueueMessages(missing);
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Text(), HasSubstr("no queue named \"" + missing + "\""));
}

TEST_F(AmqpIntegrationTest, CountsPurgesAndHandsOutTheMessagesProperties) {
  const std::string& q = queue_->Name();
  auto empty = amqp_->Counts(q);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(empty->ready, 0u);
  EXPECT_EQ(empty->consumers, 0u);
  for (const char* body : {"one", "two", "three"}) ASSERT_TRUE(amqp_->Publish("", q, body));
  EXPECT_EQ(amqp_->Counts(q).value().ready, 3u);

  // Publish sets a delivery mode (persistent) and no content type.
  auto got = amqp_->GetMessage(q);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->body, "one");
  EXPECT_EQ((*got)->routingKey, q);
  EXPECT_FALSE((*got)->redelivered);
  EXPECT_EQ((*got)->contentType, std::nullopt);
  EXPECT_EQ((*got)->deliveryMode, std::optional<uint8_t>(2));

  auto purged = amqp_->Purge(q);
  ASSERT_TRUE(purged) << purged.error().Text();
  EXPECT_EQ(*purged, 2u);
  EXPECT_EQ(amqp_->Counts(q).value().ready, 0u);
  EXPECT_EQ(amqp_->GetMessage(q).value(), std::nullopt);

  const std::string missing = test_support::UniqueName("missing");
  auto none = amqp_->Counts(missing);
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Text(), HasSubstr("404 NOT_FOUND"));
  EXPECT_TRUE(amqp_->Counts(q)) << "the connection goes on after a refusal";
}

TEST_F(AmqpIntegrationTest, ControlDeletesAQueueWithItsMessages) {
  const std::string name = test_support::UniqueName("doomed");
  ASSERT_TRUE(amqp_->DeclareQueue(name));
  ASSERT_TRUE(amqp_->Publish("", name, "lost"));
  auto deleted = test_support::AmqpDeleteQueue(name);
  ASSERT_TRUE(deleted) << deleted.error().Text();
  auto gone = amqp_->DeclareQueue(name, /*passive=*/true);
  ASSERT_FALSE(gone) << name << " is still there";
  EXPECT_THAT(gone.error().Text(), HasSubstr("404 NOT_FOUND"));
  EXPECT_FALSE(test_support::AmqpQueueMessages(name));
}

TEST_F(AmqpIntegrationTest, ControlAddsAndDeletesAnAccount) {
  test_support::AmqpServer account = *test_support::Amqp();
  account.user = test_support::UniqueName("user");
  account.password = "p@ss:w/rd";
  auto added = test_support::AmqpAddUser(account.user, account.password);
  ASSERT_TRUE(added) << added.error().Text();
  {
    auto connection = AmqpConnection::Open(account);
    ASSERT_TRUE(connection) << connection.error().Text();
    EXPECT_TRUE(connection->DeclareQueue(queue_->Name(), /*passive=*/true));
  }
  auto deleted = test_support::AmqpDeleteUser(account.user);
  ASSERT_TRUE(deleted) << deleted.error().Text();
  EXPECT_FALSE(AmqpConnection::Open(account));
}

TEST_F(AmqpIntegrationTest, ControlClosesEveryClientConnection) {
  ASSERT_TRUE(amqp_->DeclareQueue(queue_->Name(), /*passive=*/true));
  auto closed = test_support::AmqpCloseAllConnections("the test cuts every link");
  ASSERT_TRUE(closed) << closed.error().Text();
  // The broker closes them after the command returns.
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return !amqp_->DeclareQueue(queue_->Name(), /*passive=*/true); }))
      << "the connection outlived close_all_connections";
  // The broker itself goes on: a new connection works.
  auto again = AmqpConnection::Open(*test_support::Amqp());
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_TRUE(again->DeclareQueue(queue_->Name(), /*passive=*/true));
}

}  // namespace
