#include "vellord/quarn/notification_service.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/amqp_broker.h"
#include "tests/support/log_capture.h"
#include "tests/support/servers.h"
#include "vellord/mq/supervised_connection_for_test.h"

namespace vellord::quarn {
namespace {

using namespace std::chrono_literals;

TEST(AMQNotificationService, LandsOnAQueueBoundToTheKey) {
  test_support::LogCapture log;
  auto broker = test_support::QuarnBroker::Open();
  ASSERT_TRUE(broker) << broker.error().Text();
  auto queue = broker->BoundQueue("alarm.logic.");
  ASSERT_TRUE(queue) << queue.error().Text();
  const std::string key = "alarm.logic." + queue->Name();

  mq::SupervisedConnection connection(broker->server.Url());
  auto service = CreateAMQService(*connection);
  Workflow workflow;
  workflow.Device.Id = 42;
  workflow.Device.Label = "Gate \xff";  // written with U+FFFD
  workflow.Nodes.emplace();

  auto before = service->Notify(key, workflow);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().Text(), "could not send message: send channel not setup");

  connection.Start();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  base::Status sent = service->Notify(key, workflow);
  while (!sent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    sent = service->Notify(key, workflow);
  }
  connection.Stop();
  ASSERT_TRUE(sent) << sent.error().Text();

  auto got = broker->admin.Get(queue->Name());
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, WriteWorkflow(workflow));
  EXPECT_NE(got->value().find("Gate \xef\xbf\xbd"), std::string::npos);
  EXPECT_FALSE(log.WithMessage("Send message with routing key [" + key + "]").empty());
  EXPECT_EQ(log.AllText().find(broker->server.password), std::string::npos);
}

}  // namespace
}  // namespace vellord::quarn
