/*
 * Tests the start-up helpers that need no database: the metrics endpoint from startMetrics, served
 * over HTTP and only warning on a taken address, and the road choice and database connection count
 * from roads.h. The fixture swaps the log sink for a vector, so each test can read the records
 * written while it ran.
 */
#include "tessard/startup.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "tessard/roads.h"

namespace tessard {
namespace {

class TessardStartup : public testing::Test {
 protected:
  void SetUp() override {
    // Every log record is kept as one line; the metrics test expects none, and the address test
    // parses its single line as JSON.
    base::log::SetSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // Puts the default sink back, so the capture does not outlive the fixture's vector.
  void TearDown() override { base::log::Reset(); }

  std::vector<std::string> lines_;  // the sink runs under the logger's lock
};

TEST_F(TessardStartup, MetricsServeTheProcessFamily) {
  // Port 0 lets the system choose a free port; Port() reports the one actually bound, which the
  // client then dials.
  const auto server = startMetrics("127.0.0.1:0");
  ASSERT_NE(server, nullptr);
  httplib::Client client("127.0.0.1", server->Port());
  const auto reply = client.Get("/metrics");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  for (const char* name : {"process_resident_memory_bytes", "process_start_time_seconds",
                           "process_cpu_seconds_total", "process_open_fds"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(reply->body.find(fmt::format("# TYPE {} ", name)), std::string::npos) << reply->body;
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(TessardStartup, MetricsAddressInUseIsAWarningOnly) {
  const auto first = startMetrics("127.0.0.1:0");
  ASSERT_NE(first, nullptr);
  const std::string address = fmt::format("127.0.0.1:{}", first->Port());
  // Listening again on the port the first server still holds fails, so the second start is null
  // and leaves one warn record.
  EXPECT_EQ(startMetrics(address), nullptr);
  ASSERT_EQ(lines_.size(), 1u);
  const auto record = nlohmann::json::parse(lines_[0]);
  EXPECT_EQ(record["level"], "warn");
  EXPECT_TRUE(record["message"].get<std::string>().starts_with(
      fmt::format("Could not listen for metrics on {}. [", address)))
      << lines_[0];
}

TEST_F(TessardStartup, ModeIsChosenByExactName) {
  // Names match exactly: a different case, a leading space, the empty string or any other word all
  // fall back to the worker road.
  struct Case {
    std::string_view mode;
    Road road;
  } cases[] = {
      {"mqtt", Road::kMqtt},     {"ota", Road::kOta},     {"worker", Road::kWorker},
      {"MQTT", Road::kWorker},   {"Ota", Road::kWorker},  {"", Road::kWorker},
      {" mqtt", Road::kWorker},  {"anything", Road::kWorker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(chooseRoad(c.mode), c.road);
  }
}

TEST_F(TessardStartup, PoolHasRoomForEveryTaskOfTheRoad) {
  config::Config config;
  // Zero workers count as four: the mqtt road needs its workers plus 4 plus 2 connections, so 0
  // gives 10 and 12 gives 18, while the worker road always asks for 10.
  config.Mqtt.Workers = 0;
  EXPECT_EQ(databaseConnections(Road::kMqtt, config), 4 + 4 + 2);
  config.Mqtt.Workers = 12;
  EXPECT_EQ(databaseConnections(Road::kMqtt, config), 12 + 4 + 2);
  EXPECT_EQ(databaseConnections(Road::kWorker, config), 10);
}

}  // namespace
}  // namespace tessard
