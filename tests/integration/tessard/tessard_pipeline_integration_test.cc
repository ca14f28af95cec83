// The whole pipeline: tessard -mode mqtt and tessard -mode worker as two processes on one
// database, a broker of the test's own, the job-server stand-in between them and the
// platform peer playing the platform. Uplinks go in at the broker; the platform messages
// come out at "/quarnservice/iot/update".

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/db/database.h"
#include "tessard/crypt/aes_cipher.h"
#include "tests/integration/tessard/tessard_daemon.h"
#include "tests/integration/tessard/tessard_servers_fixture.h"
#include "tests/support/mqtt_publisher.h"
#include "tests/support/tessard/tessard_platform_peer.h"
#include "tests/support/wait.h"

namespace tessard_tests {
namespace {

using namespace std::chrono_literals;
using test_support::IotRoute;
using test_support::PeerResponse;
using test_support::TessardPlatformPeer;
using Record = TessardPlatformPeer::Record;

// The key and initial counter block of NIST SP 800-38A F.5.1.
const std::string kKey = "\x2b\x7e\x15\x16\x28\xae\xd2\xa6\xab\xf7\x15\x88\x09\xcf\x4f\x3c";
const std::string kCounter =
    "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff";

// A device type's definition: fields, `valid`, and inputs flagged from the bit word "din".
const std::string kProgram =
    "{serial: .meta.serial, time: .meta.time, n: .msg.n,\n"
    " temperature: (if (.msg.temp | valid) then (.msg.temp | tonumber) else null end),\n"
    " update: {inputs: [{id: 1}, {id: 2}]}}";
const std::string kMeta = R"({"bitmask":{"digital":{"field":"din","bits":[)"
                          R"({"update":"inputs","id":1,"shift":0},)"
                          R"({"update":"inputs","id":2,"shift":1}]}}})";

class TessardPipeline : public TessardServersTest {
 protected:
  void SetUp() override {
    TessardServersTest::SetUp();
    if (HasFatalFailure()) return;
    // Posts are recorded in the order they were answered 200. While the platform refuses, a
    // device is taken again only from the start of a pass (its message "n" 0), so that a
    // pass already half refused does not count.
    peer_.Handle(IotRoute::kDeviceUpdate, [this](const TessardPlatformPeer::Call& call) {
      const std::string body = call.request.body.value_or("");
      const auto post = nlohmann::json::parse(body, nullptr, false);
      const std::string serial = post.is_object() ? post.value("serial", "") : "";
      std::lock_guard lock(mu_);
      if (!accept_) return PeerResponse{.status = 500};
      if (gated_ && !taken_.contains(serial)) {
        if (post.value("n", -1) != 0) return PeerResponse{.status = 500};
        taken_.insert(serial);
      }
      posted_.push_back(body);
      return PeerResponse{.body = TessardPlatformPeer::Envelope(nullptr)};
    });
  }
  void TearDown() override {
    for (TessardDaemon* d : {&mqtt_, &worker_}) {
      if (d->Running()) (void)d->Stop();
    }
  }

  void device(const std::string& serial, int64_t id) {
    peer_.AddDevice(
        serial, id,
        Record{{"up", base::Base64Encode(kProgram)}, {"meta", base::Base64Encode(kMeta)}},
        base::Base64Encode(kKey));
  }

  // Both processes on the test's servers. The worker's HOME holds a .jq that would redefine
  // `valid` and break every compile if libjq read it.
  void start() {
    auto env = settings();
    env["MQTT_WORKERS"] = "1";  // one intake worker: rows are stored in publish order
    mqtt_.WriteEnv(env);
    worker_.WriteEnv(env);
    std::ofstream(worker_.Dir() + "/.jq") << "def valid: \"theirs\"; def broken: (;\n";
    ASSERT_TRUE(worker_.Start({"-mode", "worker"}, {{"HOME", worker_.Dir()}}));
    ASSERT_TRUE(mqtt_.Start({"-mode", "mqtt"}));
    ASSERT_TRUE(mqtt_.Await([&] { return mqtt_.Stdout() == "Connected\n"; })) << mqtt_.Stderr();
    device_.emplace(broker_.Server());
  }

  void publish(const std::string& topic, const std::string& payload) {
    device_->Publish(topic, payload);
  }

  int64_t count(const std::string& where) {
    auto row = db_->QueryRow("SELECT COUNT(*) AS n FROM message WHERE " + where);
    return row ? row->Int("n").value() : -1;
  }
  bool allCompleted(int64_t rows) {
    return count("state = 0 AND deleted_at IS NOT NULL") == rows && count("1 = 1") == rows;
  }
  std::vector<std::string> posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }
  // Refuses every post until accept() after refuseFirst().
  void refuseFirst() {
    std::lock_guard lock(mu_);
    accept_ = false;
    gated_ = true;
  }
  void accept() {
    std::lock_guard lock(mu_);
    accept_ = true;
  }
  std::string diagnostics() { return mqtt_.Stderr() + "\n---\n" + worker_.Stderr(); }

  TessardDaemon mqtt_;
  TessardDaemon worker_;
  std::optional<test_support::MqttPublisher> device_;
  std::mutex mu_;
  bool accept_ = true;
  bool gated_ = false;  // refused first: devices are taken from the start of a pass
  std::set<std::string> taken_;
  std::vector<std::string> posted_;
};

TEST_F(TessardPipeline, JsonEncryptedAndVersionMessagesReachThePlatform) {
  device("json-1", 11);
  device("aes-1", 12);
  device("ver-1", 13);
  start();

  publish("iot/up/sensor/json-1", R"({"time":1700000000,"temp":"21.5","din":2,"n":1})");
  ASSERT_TRUE(mqtt_.Await([&] { return posted().size() == 1; })) << diagnostics();
  EXPECT_EQ(posted()[0],
            R"({"n":1,"serial":"json-1","temperature":21.5,"time":"1700000000000",)"
            R"("update":{"inputs":[{"id":1,"status":false},{"id":2,"status":true}]}})");

  const std::string plain = R"({"time":1700000001,"temp":"NaN","din":3,"n":2})";
  auto cipher = tessard::crypt::NewAESCipher(kKey);
  ASSERT_TRUE(cipher);
  const std::string encrypted =
      base::Base64Encode(kCounter + cipher->Decrypt(kCounter + plain).value());
  publish("iot/up/sensor/aes-1", encrypted);
  ASSERT_TRUE(mqtt_.Await([&] { return posted().size() == 2; })) << diagnostics();
  EXPECT_EQ(posted()[1],
            R"({"n":2,"serial":"aes-1","temperature":null,"time":"1700000001000",)"
            R"("update":{"inputs":[{"id":1,"status":true},{"id":2,"status":true}]}})");
  EXPECT_NE(worker_.Stdout().find("Decoded " + plain + "\n"), std::string::npos);

  publish("iot/up/sensor/ver-1/version", R"({"version":"1.2","bootloaderVersion":"b1"})");
  ASSERT_TRUE(mqtt_.Await([&] { return !peer_.RequestsOf(IotRoute::kDeviceVersion).empty(); }))
      << diagnostics();
  const auto version = peer_.RequestsOf(IotRoute::kDeviceVersion);
  EXPECT_EQ(version[0].Path(), "/quarnservice/iot/device/version/ver-1/check");
  EXPECT_EQ(version[0].body, R"({"version":"1.2","bootloaderVersion":"b1","modemVersion":null})");

  ASSERT_TRUE(mqtt_.Await([&] { return allCompleted(3); })) << diagnostics();
  std::this_thread::sleep_for(300ms);  // three polls more
  EXPECT_EQ(posted().size(), 2u) << "a version report is never forwarded";
  EXPECT_TRUE(worker_.RecordsWith("Failed to parse definition file.").empty()) << diagnostics();
}

TEST_F(TessardPipeline, ThreeDevicesTwentyMessagesEachArriveInTheirOrder) {
  const std::vector<std::string> serials = {"dev-a", "dev-b", "dev-c"};
  for (size_t i = 0; i < serials.size(); ++i) device(serials[i], 100 + static_cast<int64_t>(i));
  // The platform refuses until every row is ready, so that one pass posts them all and the
  // order of arrival is the order of storing.
  refuseFirst();
  start();
  for (int n = 0; n < 20; ++n) {
    for (const std::string& serial : serials) {
      publish("iot/up/sensor/" + serial,
              R"({"time":1700000000,"din":1,"n":)" + std::to_string(n) + "}");
    }
  }
  ASSERT_TRUE(mqtt_.Await([&] { return count("state = 8") == 60; })) << diagnostics();
  accept();
  ASSERT_TRUE(mqtt_.Await([&] { return allCompleted(60); })) << diagnostics();

  // A row may be posted again while its first post is under way (at least once); its first
  // arrival is what has an order.
  std::map<std::string, std::vector<int>> arrived;
  std::set<std::pair<std::string, int>> seen;
  for (const std::string& body : posted()) {
    const auto post = nlohmann::json::parse(body);
    const auto key = std::make_pair(post["serial"].get<std::string>(), post["n"].get<int>());
    if (!seen.insert(key).second) continue;
    arrived[key.first].push_back(key.second);
    EXPECT_EQ(post["update"]["inputs"][0]["status"], true) << body;
  }
  for (const std::string& serial : serials) {
    SCOPED_TRACE(serial);
    std::vector<int> want(20);
    for (int n = 0; n < 20; ++n) want[n] = n;
    EXPECT_EQ(arrived[serial], want);
  }
}

// libjq 1.6 reads $HOME/.jq on every compile; the worker drops HOME before its jobs start, so
// the .jq that start() leaves there (its own `valid`, and a function that does not parse)
// changes nothing.
class TessardJq : public TessardPipeline {};

TEST_F(TessardJq, WorkersHomeJqFileIsNeverRead) {
  device("home-1", 21);
  start();
  publish("iot/up/sensor/home-1", R"({"time":1700000000,"temp":"1e2","n":3})");
  ASSERT_TRUE(mqtt_.Await([&] { return posted().size() == 1; })) << diagnostics();
  EXPECT_NE(posted()[0].find(R"("temperature":100)"), std::string::npos) << posted()[0];
  EXPECT_TRUE(worker_.RecordsWith("Failed to parse definition file.").empty());
}

}  // namespace
}  // namespace tessard_tests
