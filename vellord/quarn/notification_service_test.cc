#include "vellord/quarn/notification_service.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace vellord::quarn {
namespace {

TEST(AMQNotificationService, PublishesTheWorkflowOnQuarnOrSaysWhyNot) {
  test_support::LogCapture log;
  struct Sent {
    std::string exchange, key, body;
  } sent;
  base::Status answer = base::Ok();
  AMQNotificationService service([&](const std::string& exchange, const std::string& key,
                                     const std::string& body) {
    sent = {exchange, key, body};
    return answer;
  });
  Workflow workflow;
  workflow.Device.Id = 9;
  ASSERT_TRUE(service.Notify("alarm.logic.lda", workflow));
  EXPECT_EQ(sent.exchange, "quarn");
  EXPECT_EQ(sent.key, "alarm.logic.lda");
  EXPECT_EQ(sent.body, WriteWorkflow(workflow));
  auto records = log.WithMessage("Send message with routing key [alarm.logic.lda]");
  ASSERT_EQ(records.size(), 1u) << log.AllText();
  EXPECT_EQ(records[0].value("module", ""), "amq");
  EXPECT_EQ(records[0].value("level", ""), "debug");

  answer = base::Fail(base::Error("send channel not setup"));
  auto failed = service.Notify("alarm.logic.aal", workflow);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "could not send message: send channel not setup");
}

TEST(AMQNotificationService, ThroughAConnectionNotSetUpYet) {
  mq::Connection connection("amqp://nobody@127.0.0.1:1/", mq::SupervisorTimings{},
                            mq::PumpSettings{});
  auto service = CreateAMQService(connection);
  auto failed = service->Notify("alarm.logic.dal", Workflow());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "could not send message: send channel not setup");
}

}  // namespace
}  // namespace vellord::quarn
