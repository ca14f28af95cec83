#include "vellord/quarn/notification_service.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/amqp_broker.h"
#include "tests/support/log_capture.h"
#include "tests/support/servers.h"

namespace vellord::quarn {
namespace {

using namespace std::chrono_literals;

TEST(AMQNotificationService, LandsOnAQueueBoundToTheKey) {
  test_support::LogCapture log;
  auto server = test_support::Amqp();
  ASSERT_TRUE(server) << server.error().Text();
  auto admin = test_support::AmqpConnection::Open(*server);
  ASSERT_TRUE(admin) << admin.error().Text();
  ASSERT_TRUE(test_support::DeclareQuarnExchange(*admin));
  auto queue = test_support::AmqpQueue::Declare();
  ASSERT_TRUE(queue) << queue.error().Text();
  const std::string key = "alarm.logic." + queue->Name();
  ASSERT_TRUE(admin->BindQueue(queue->Name(), "quarn", key));

  mq::Connection connection(server->Url(),
                            mq::SupervisorTimings{.backOff = 200ms, .settle = 50ms, .poll = 50ms},
                            mq::PumpSettings{});
  auto service = CreateAMQService(connection);
  Workflow workflow;
  workflow.Device.Id = 42;
  workflow.Device.Label = "Gate \xff";  // written with U+FFFD
  workflow.Nodes.emplace();

  auto before = service->Notify(key, workflow);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().Text(), "could not send message: send channel not setup");

  std::thread supervisor([&] { connection.Run(); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  base::Status sent = service->Notify(key, workflow);
  while (!sent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    sent = service->Notify(key, workflow);
  }
  connection.Shutdown();
  supervisor.join();
  ASSERT_TRUE(sent) << sent.error().Text();

  auto got = admin->Get(queue->Name());
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, WriteWorkflow(workflow));
  EXPECT_NE(got->value().find("Gate \xef\xbf\xbd"), std::string::npos);
  EXPECT_FALSE(log.WithMessage("Send message with routing key [" + key + "]").empty());
  EXPECT_EQ(log.AllText().find(server->password), std::string::npos);
}

}  // namespace
}  // namespace vellord::quarn
