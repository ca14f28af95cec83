// tessard -mode ota run whole: the device API answering on APP_LISTEN, the test harness with
// its firmware file and retained announcement, and the fatal end of a listen that fails.

#include <unistd.h>

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/integration/tessard/tessard_daemon.h"
#include "tests/support/loopback.h"
#include "tests/support/mqtt_subscriber.h"
#include "tests/support/mysql_database.h"
#include "tests/support/servers.h"
#include "tests/support/tessard/tessard_platform_peer.h"

namespace tessard_tests {
namespace {

using test_support::TessardPlatformPeer;

// Each test gets a fresh MySQL database and a running platform peer; only the harness test adds a
// broker.
class OtaProgram : public testing::Test {
 protected:
  void SetUp() override {
    auto database = test_support::MySqlDatabase::Create();
    ASSERT_TRUE(database) << database.error().Text();
    database_.emplace(std::move(*database));
    ASSERT_TRUE(peer_.Start());
  }

  // The settings of an ota road on `port`, against the test's database and platform peer.
  std::map<std::string, std::string> settings(int port) const {
    return {{"TESSARD_DATABASE_URL", DatabaseUrl(database_->Server(), database_->Name())},
            {"QUARN_QUARNSERVICE_URL", peer_.URL()},
            {"QUARN_PASSWORD", std::string(TessardPlatformPeer::kPassword)},
            {"APP_DEVICE_AUTH_REQ", "false"},
            {"APP_DEBUG_FORMAT", "json"},
            {"APP_LISTEN", fmt::format("127.0.0.1:{}", port)}};
  }

  // Polls `path` until the program answers it.
  httplib::Result awaitAnswer(TessardDaemon& d, int port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(1));
    // Any HTTP response, whatever its status, ends the polling, while failed connections keep it
    // going. After a timeout the last Get still runs, and the caller's ASSERT_TRUE(res) catches
    // its failure.
    EXPECT_TRUE(d.Await([&] { return static_cast<bool>(client.Get(path)); })) << d.Stderr();
    return client.Get(path);
  }

  std::optional<test_support::MySqlDatabase> database_;
  TessardPlatformPeer peer_;
};

TEST_F(OtaProgram, AnUpdateCheckIsAnsweredAndTheSchedulesEvaluated) {
  const int port = test_support::UnusedLoopbackPort();
  // UnusedLoopbackPort gives 0 when it finds no port.
  ASSERT_NE(port, 0);
  TessardDaemon d;
  d.WriteEnv(settings(port));
  ASSERT_TRUE(d.Start({"-mode", "ota"}));
  auto res = awaitAnswer(d, port, "/nb-iot/device/v1/ota/check/E1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // With a fresh database nothing is scheduled for E1, so the answer carries an empty path.
  EXPECT_EQ(res->body, R"({"path":""})");
  EXPECT_TRUE(d.Await([&] { return !d.RecordsWith("Evaluated 0 OTA schedule(s)").empty(); }));
  // The ota road ends on SIGTERM with 128 + SIGTERM, the usual status of a process ended by that
  // signal, unlike the worker road's 0.
  EXPECT_EQ(d.Stop(), 128 + SIGTERM);
  EXPECT_EQ(d.Stderr().find(TessardPlatformPeer::kPassword), std::string::npos);
}

TEST_F(OtaProgram, APortAlreadyTakenEndsTheProcessWithTheFatalListenLine) {
  auto taken = test_support::ListenOnLoopback();
  ASSERT_TRUE(taken) << taken.error().Text();
  TessardDaemon d;
  d.WriteEnv(settings(taken->port));
  EXPECT_EQ(d.Run({"-mode", "ota"}), 1);
  ::close(taken->fd);
  const std::string line = fmt::format(
      "Failed to listen on 127.0.0.1:{0}. [listen tcp 127.0.0.1:{0}: address already in use]",
      taken->port);
  EXPECT_EQ(d.RecordsWith(line).size(), 1u) << d.Stderr();
}

TEST_F(OtaProgram, TheTestHarnessServesItsCaseAndAnnouncesAtStart) {
  auto mqtt = test_support::Mqtt();
  ASSERT_TRUE(mqtt) << mqtt.error().Text();
  const int port = test_support::UnusedLoopbackPort();
  ASSERT_NE(port, 0);
  TessardDaemon d;
  std::string image(R"({"ver":"1.0","family":"a","pcb":"b","crc32":7})");
  // Builds a 1000-byte image: the JSON header padded with NULs to 128 bytes, then 872 bytes of
  // 0x5a.
  image.resize(128, '\0');
  image.resize(1000, '\x5a');
  const std::string firmware = d.Dir() + "/test.firmware";
  std::ofstream(firmware, std::ios::binary) << image;
  // A unique EUID keeps the retained topic apart from other runs on the same broker.
  const std::string euid = test_support::UniqueName("E");
  auto env = settings(port);
  // map::insert keeps existing keys, which does not matter here because settings() sets none of
  // these.
  env.insert({{"APP_TEST_MODE", "pcb"},
              {"APP_TEST_EUID", euid},
              {"APP_TEST_VERSION", "3.1.4"},
              {"APP_TEST_FIRMWARE", firmware},
              {"MQTT_BROKER", mqtt->host},
              {"MQTT_PORT", std::to_string(mqtt->port)},
              {"MQTT_USERNAME", mqtt->user},
              {"MQTT_PASSWORD", mqtt->password}});
  d.WriteEnv(env);
  ASSERT_TRUE(d.Start({"-mode", "ota"}));
  auto res = awaitAnswer(d, port, "/nb-iot/device/v1/ota/1/1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // 384 bytes are the 128-byte header plus 256 payload bytes. The pcb value is served as "badpcb",
  // which grows the header JSON from 46 to 51 bytes before the NUL compared below.
  ASSERT_EQ(res->body.size(), 384u);
  EXPECT_EQ(res->body.substr(0, 52),
            R"({"ver":"1.0","family":"a","pcb":"badpcb","crc32":7})" + std::string(1, '\0'));
  EXPECT_EQ(res->body.substr(128), std::string(256, '\x5a'));

  // The announcement is retained, so it can still be read after start; it holds the firmware path
  // and the configured version.
  auto retained = test_support::RetainedOn("iot/down/" + euid + "/ota");
  ASSERT_TRUE(retained) << retained.error().Text();
  ASSERT_EQ(retained->size(), 1u);
  EXPECT_EQ((*retained)[0].payload,
            R"({"path":"/nb-iot/device/v1/ota/1/1","version":"3.1.4","start":123456789})");

  httplib::Client client("127.0.0.1", port);
  // Each reported state is acknowledged. After "failed" the program clears the device's queue, and
  // the retained topic is empty.
  for (const char* state : {"downloading", "failed"}) {
    auto posted =
        client.Post(fmt::format("/nb-iot/device/v1/ota/1/1?state={}", state), "", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->body, R"({"result":true})");
  }
  EXPECT_TRUE(
      d.Await([&] { return !d.RecordsWith("Clearing OTA queue for [" + euid + "]").empty(); }));
  retained = test_support::RetainedOn("iot/down/" + euid + "/ota");
  ASSERT_TRUE(retained) << retained.error().Text();
  EXPECT_TRUE(retained->empty());
  EXPECT_EQ(d.Stop(), 128 + SIGTERM);
  // Skipped for an empty password, which find would report at position 0.
  if (!mqtt->password.empty()) {
    EXPECT_EQ(d.Stderr().find(mqtt->password), std::string::npos);
  }
}

}  // namespace
}  // namespace tessard_tests
