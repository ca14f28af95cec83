#pragma once

// The tests of what publishes through the connection manager to the real broker: a queue of
// the test's own, bound to the exchange "quarn" with the key key_ ("alarm.logic." + its
// name, which no other test publishes on), and a SupervisedConnection on the broker, not yet
// started.
//
//   class ForwardTest : public vellord::testing::PublishingTest {};
//   TEST_F(ForwardTest, X) {
//     auto service = quarn::CreateAMQService(**connection_);
//     connection_->Start();
//     ... service->Notify(key_, workflow) ...
//     connection_->Stop();
//     auto got = broker_->admin.Get(queue_->Name());
//   }
//
// Header only: test code, kept out of the vellord libraries.

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/amqp_broker.h"
#include "vellord/mq/supervised_connection_for_test.h"

namespace vellord::testing {

class PublishingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto broker = test_support::QuarnBroker::Open();
    ASSERT_TRUE(broker) << broker.error().Text();
    broker_.emplace(std::move(*broker));
    auto queue = broker_->BoundQueue("alarm.logic.");
    ASSERT_TRUE(queue) << queue.error().Text();
    queue_.emplace(std::move(*queue));
    key_ = "alarm.logic." + queue_->Name();
    connection_.emplace(broker_->server.Url());
  }

  std::optional<test_support::QuarnBroker> broker_;
  std::optional<test_support::AmqpQueue> queue_;
  std::string key_;
  // Declared last: stopped before the queue goes.
  std::optional<mq::SupervisedConnection> connection_;
};

}  // namespace vellord::testing
