/*
 * Pushes jobs to the test job server and lets a real manager, running the registered OTA handlers
 * on a background thread, fetch and run them. Outcomes are read back from the server's processed
 * and failure counts, its retry set and its command log, from the platform peer's request log, and
 * from the test broker's retained messages. TearDown stops the manager and joins its thread before
 * the fixture stops the server.
 */
#include "tessard/worker/ota_jobs.h"

#include <thread>

#include <gtest/gtest.h>

#include "faktory/client.h"
#include "tessard/common/mqtt_publish.h"
#include "tessard/common/test_broker_for_test.h"
#include "tessard/worker/mqtt.h"
#include "tessard/worker/ota_job_fixture_for_test.h"
#include "tests/support/mqtt_subscriber.h"

namespace tessard::worker {
namespace {

using nlohmann::json;

// The real worker manager with the OTA jobs registered, fetching ten at a time from the
// stand-in, as the worker road runs it.
class OtaJobRegistration : public testing::OtaJobFixture {
 protected:
  void SetUp() override {
    OtaJobFixture::SetUp();
    if (HasFatalFailure()) return;
    auto address = faktory::ParseAddress(faktory_.url());
    ASSERT_TRUE(address);
    // With concurrency 10, the concurrent test's ten announcements can all run at once; jitter,
    // signal handling and log output are turned off.
    manager_ = std::make_unique<faktory::Manager>(
        faktory::ManagerOptions{.concurrency = 10,
                                .queues = {"critical", "default", "bulk"},
                                .address = *address,
                                .startup_jitter = false,
                                .handle_signals = false,
                                .log = [](std::string_view) {}});
    registerOtaJobs(*manager_, services(), options_);
    thread_ = std::thread([this] { (void)manager_->run(); });
  }
  void TearDown() override {
    // Terminate, then join, and both before the fixture's TearDown, which stops the server the
    // manager fetches from.
    if (manager_) manager_->terminate();
    if (thread_.joinable()) thread_.join();
    OtaJobFixture::TearDown();
  }
  void Push(const std::string& type, json args) {
    auto address = faktory::ParseAddress(faktory_.url());
    // A fresh client for each push, closed afterwards and kept apart from the manager's
    // connections.
    auto client = faktory::Client::dial({.address = *address});
    ASSERT_TRUE(client) << client.error().Text();
    auto job = faktory::NewJob(type, std::move(args));
    ASSERT_TRUE(job);
    ASSERT_TRUE((*client)->push(*job));
    (*client)->close();
  }
  std::vector<std::string> FailureMessages() {
    std::vector<std::string> out;
    for (const auto& entry : faktory_.state().retries()) {
      // Only retried jobs with a recorded failure are kept, as "jobtype: message", so the texts
      // can be compared whole.
      if (entry.job.failure) out.push_back(entry.job.jobtype + ": " + entry.job.failure->message);
    }
    return out;
  }

  const receiver::MqttServerOptions options_ = common::testing::TestBrokerOptions();
  std::unique_ptr<faktory::Manager> manager_;
  std::thread thread_;
};

TEST_F(OtaJobRegistration, EachOfTheFiveTypesIsHandled) {
  // Three pending links for the schedule and firmware link jobs to page through.
  ServeLinks(3);
  const std::string euid = test_support::UniqueName("E");
  Push("OtaScheduleUpdate",
       json::array({json{{"euid", euid}, {"deviceId", 1}, {"referenceId", 2}}.dump()}));
  // The clear after the update, so that nothing stays retained on the broker.
  ASSERT_TRUE(faktory_.waitFor([&] { return faktory_.state().processed() == 1; }));
  Push("OtaScheduleClear", json::array({euid}));
  Push("LRClearOtaSchedules", json::array({"delete", 12, "u1"}));
  Push("LRUpdateOtaSchedules", json::array({"x", 12, "u1"}));
  Push("LRClearOtaSchedulesForFirmware", json::array({"delete", 4, "u1"}));
  // An argument error fails its job and the worker fetches on.
  Push("LRClearOtaSchedules", json::array({"delete", "12", "u1"}));
  // Five of the six pushes: the update, the clear and the three valid link jobs; the sixth is
  // awaited below as a failure.
  ASSERT_TRUE(faktory_.waitFor([&] { return faktory_.state().processed() == 5; }))
      << ::testing::PrintToString(FailureMessages());
  ASSERT_TRUE(faktory_.waitFor([&] { return faktory_.state().failures() == 1; }));
  EXPECT_EQ(FailureMessages(),
            std::vector<std::string>{"LRClearOtaSchedules: argument scheduleId expected type int"});
  // A new FETCH after the failure shows that the manager keeps taking jobs.
  const std::size_t fetches = faktory_.commands("FETCH").size();
  EXPECT_TRUE(faktory_.waitFor([&] { return faktory_.commands("FETCH").size() > fetches; }));
  // The test expects two schedule completions, one each from the valid clear and update schedule
  // jobs, and one firmware completion.
  EXPECT_EQ(peer_.RequestsOf(testing::IotRoute::kOtaScheduleComplete).size(), 2u);
  EXPECT_EQ(peer_.RequestsOf(testing::IotRoute::kOtaFirmwareComplete).size(), 1u);
}

TEST_F(OtaJobRegistration, ConcurrentAnnouncementsEachKeepTheirOwnPayload) {
  std::vector<std::string> euids;
  for (int i = 0; i < 10; ++i) euids.push_back(test_support::UniqueName("E"));
  for (int i = 0; i < 10; ++i) {
    Push("OtaScheduleUpdate", json::array({json{
                                  {"euid", euids[i]},
                                  {"deviceId", i},
                                  {"referenceId", 100 + i},
                                  {"version", fmt::format("v{}", i)},
                                  {"start", i}}.dump()}));
  }
  // A longer wait, because each of the ten jobs connects to the broker.
  ASSERT_TRUE(faktory_.waitFor([&] { return faktory_.state().processed() == 10; },
                               std::chrono::seconds(30)))
      << ::testing::PrintToString(FailureMessages());
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(euids[i]);
    auto seen = test_support::RetainedOn(common::otaTopic(euids[i]));
    ASSERT_TRUE(seen) << seen.error().Text();
    ASSERT_EQ(seen->size(), 1u);
    // For i = 2 the expected payload is
    // {"path":"/nb-iot/device/v1/ota/2/102","version":"v2","start":2}; the doubled braces are fmt
    // escapes.
    EXPECT_EQ((*seen)[0].payload,
              fmt::format(R"({{"path":"/nb-iot/device/v1/ota/{}/{}","version":"v{}","start":{}}})",
                          i, 100 + i, i, i));
    // Leave the broker as it was.
    ASSERT_TRUE(Run(OtaScheduleNullWorker{{services(), options_}}, json::array({euids[i]})));
  }
}

}  // namespace
}  // namespace tessard::worker
