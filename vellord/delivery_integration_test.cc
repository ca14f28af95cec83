// The three handlers on a real connection to the broker, over the platform's tables in
// MariaDB: a message that fails comes back after its own pause, never waits for its channel
// to close, and never holds up the messages behind it.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/amqp_broker.h"
#include "tests/support/amqp_control.h"
#include "tests/support/wait.h"
#include "vellord/asset_alarm_handler.h"
#include "vellord/device_alarm_fixture_for_test.h"
#include "vellord/device_alarm_handler.h"
#include "vellord/handler_test_fixture.h"
#include "vellord/lock_delay_handler.h"
#include "vellord/mq/supervised_connection_for_test.h"

namespace vellord::delivery_test {
namespace {

using testing::Alarms;
using testing::AlarmText;
using testing::kDeviceId;
using testing::NodeText;
using testing::SuppressionText;
using testing::WorkflowText;

constexpr int64_t kOtherDevice = 71;

// A queue of the test's own, bound with a key of its own, consumed by one handler.
class DeliveryMySqlTest : public testing::HandlerMySqlTest {
 protected:
  void SetUp() override {
    HandlerMySqlTest::SetUp();
    if (HasFatalFailure()) return;
    auto broker = test_support::QuarnBroker::Open();
    ASSERT_TRUE(broker) << broker.error().Text();
    broker_.emplace(std::move(*broker));
    queue_ = test_support::UniqueName("vellord_delivery");
    key_ = "vellord.delivery." + queue_;
  }
  void TearDown() override {
    connection_.reset();
    if (broker_) (void)broker_->admin.DeleteQueue(queue_);
    HandlerMySqlTest::TearDown();
  }

  // A new connection whose one consumer runs `handler`, recording each body it is given.
  void Consume(const mq::MessageHandler& handler, mq::HandBackPauses pauses = {}) {
    connection_.reset();
    {
      std::lock_guard lock(mu_);
      handled_.clear();
    }
    connection_.emplace(broker_->server.Url(), mq::kFastTimings, mq::PumpSettings{}, pauses);
    (*connection_)->AddDurableConsumer(
        "quarn", queue_, key_, [this, handler](mq::IAmqpChannel& channel, const mq::Delivery& d) {
          {
            std::lock_guard lock(mu_);
            handled_.push_back(d.body);
          }
          return handler(channel, d);
        });
    connection_->Start();
    ASSERT_TRUE(test_support::WaitUntil([&] {
      auto counts = broker_->admin.Counts(queue_);
      return counts && counts->consumers == 1;
    }));
  }
  void Publish(const std::string& body) {
    ASSERT_TRUE(broker_->admin.Publish("quarn", key_, body));
  }
  // The bodies handled so far, in order.
  std::vector<std::string> Handled() {
    std::lock_guard lock(mu_);
    return handled_;
  }
  size_t Posted(const std::string& body) const {
    size_t n = 0;
    for (const std::string& p : platform_.AlarmPosts()) n += p == body ? 1 : 0;
    return n;
  }

  std::optional<test_support::QuarnBroker> broker_;
  std::string queue_;
  std::string key_;
  std::optional<mq::SupervisedConnection> connection_;

 private:
  std::mutex mu_;
  std::vector<std::string> handled_;  // guarded by mu_
};

std::string Window(int64_t id = 12) { return NodeText(id, 2, "window", "", Alarms{AlarmText()}); }

// With the database away every queue's message fails and comes back after its pause; once
// the database is back it is handled at its next return, whatever the broker's consumer
// time-out, and nothing is left on the queue.
TEST_F(DeliveryMySqlTest, AMessageFailingWhileTheDatabaseIsAwayIsHandledOnceItIsBack) {
  testing::ScriptTemplates templates;
  templates.Write("dal-default.script", "quarn := import(\"quarn\")\nquarn.createAlarm(alarm)\n");
  const struct Case {
    const char* queue;
    mq::MessageHandler handler;
  } cases[] = {
      {"device alarms", DeviceAlarmHandler(ctx_)},
      {"asset alarms", AssetAlarmHandler(ctx_)},
      {"lock delay", LockDelayHandler(ctx_)},
  };
  int64_t node = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    ClearTables();
    Device(kDeviceId, std::nullopt);
    const std::string body = WorkflowText({Window(++node)});
    Consume(c.handler);
    storage::db().badState(base::Error("database away"));
    Publish(body);
    // Back from its pause while the database is still away.
    ASSERT_TRUE(test_support::WaitUntil([&] { return Handled().size() >= 2; }));
    ASSERT_TRUE(storage::db().setup(cfg_));
    ASSERT_TRUE(test_support::WaitUntil([&] { return Posted(body) == 1; }));
    // Acknowledged after its post: nothing is left on the queue, ready or handed out.
    EXPECT_TRUE(test_support::WaitUntil([&] {
      auto messages = test_support::AmqpQueueMessages(queue_);
      return messages && *messages == 0;
    }));
    connection_.reset();
  }
}

// Eleven re-runs whose lock check always fails, each followed by two good workflows: every
// good one is posted while the failing ones wait out their pause, and no failing one is
// handled more than once meanwhile.
TEST_F(DeliveryMySqlTest, MessagesThatKeepFailingHoldUpNoOther) {
  Device(kDeviceId, std::nullopt, "L-1");
  Device(kOtherDevice, std::nullopt);
  platform_.SetLockResult(std::nullopt);  // the lock check fails
  Consume(LockDelayHandler(ctx_), mq::HandBackPauses{.first = std::chrono::hours(1),
                                                     .most = std::chrono::hours(1)});
  const std::string door = NodeText(11, 1, "door", R"("nextAlarmState":true,)",
                                    Alarms{AlarmText()});
  std::vector<std::string> failing, good;
  for (int i = 0; i < 11; ++i) {
    failing.push_back(WorkflowText({door}, SuppressionText(1000 + i)));
    Publish(failing.back());
    for (int j = 0; j < 2; ++j) {
      good.push_back(WorkflowText({Window(200 + 2 * i + j)}, std::nullopt, kOtherDevice));
      Publish(good.back());
    }
  }
  ASSERT_TRUE(test_support::WaitUntil([&] {
    for (const std::string& g : good) {
      if (Posted(g) == 0) return false;
    }
    return true;
  }));
  const std::vector<std::string> handled = Handled();
  for (const std::string& f : failing) {
    EXPECT_EQ(std::count(handled.begin(), handled.end(), f), 1) << f;
  }
}

}  // namespace
}  // namespace vellord::delivery_test
