#include "vellord/quarn/notification_service.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "vellord/mq/publishing_fixture_for_test.h"

namespace vellord::quarn {
namespace {

using namespace std::chrono_literals;

class AMQNotificationService : public vellord::testing::PublishingTest {};

TEST_F(AMQNotificationService, LandsOnAQueueBoundToTheKey) {
  test_support::LogCapture log;
  auto service = CreateAMQService(**connection_);
  Workflow workflow;
  workflow.Device.Id = 42;
  workflow.Device.Label = "Gate \xff";  // written with U+FFFD
  workflow.Nodes.emplace();

  auto before = service->Notify(key_, workflow);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().Text(), "could not send message: send channel not setup");

  connection_->Start();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  base::Status sent = service->Notify(key_, workflow);
  while (!sent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    sent = service->Notify(key_, workflow);
  }
  connection_->Stop();
  ASSERT_TRUE(sent) << sent.error().Text();

  auto got = broker_->admin.Get(queue_->Name());
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, WriteWorkflow(workflow));
  EXPECT_NE(got->value().find("Gate \xef\xbf\xbd"), std::string::npos);
  EXPECT_FALSE(log.WithMessage("Send message with routing key [" + key_ + "]").empty());
  EXPECT_EQ(log.AllText().find(broker_->server.password), std::string::npos);
}

}  // namespace
}  // namespace vellord::quarn
