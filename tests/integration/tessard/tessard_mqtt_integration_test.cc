// tessard -mode mqtt run whole: a broker of the test's own (so it may refuse the login or be
// ended), the test's MariaDB database, the job-server stand-in and the platform peer. An
// uplink goes from the broker through the table and the job server to the platform; a failed
// connect and a lost connection end the process with their statuses.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mqtt/async_client.h>
#include <nlohmann/json.hpp>

#include "base/db/database.h"
#include "tests/integration/tessard/tessard_daemon.h"
#include "tests/integration/tessard/tessard_servers_fixture.h"
#include "tests/support/mqtt_publisher.h"
#include "tests/support/servers.h"
#include "tests/support/tessard/tessard_platform_peer.h"
#include "tests/support/wait.h"

namespace tessard_tests {
namespace {

using namespace std::chrono_literals;

// Fixture on the servers of TessardServersTest; its helpers publish as an outside device and count
// rows of `message` by state.
class TessardIntake : public TessardServersTest {
 protected:
  void publish(const std::string& topic, const std::string& payload) {
    test_support::MqttPublisher(broker_.Server()).Publish(topic, payload);
  }

  int64_t rowsInState(int64_t state) {
    auto row = db_->QueryRow("SELECT COUNT(*) AS n FROM message WHERE state = ?", {state});
    // Gives -1 when the query returns no row, a count no state can have, so a waiting check keeps
    // polling instead of matching.
    return row ? row->Int("n").value() : -1;
  }
};

TEST_F(TessardIntake, UplinkIsStoredQueuedAndTheBrokersEndEndsTheProcess) {
  TessardDaemon d;
  d.WriteEnv(settings());
  ASSERT_TRUE(d.Start({"-mode", "mqtt"}));
  // The exact comparison requires "Connected" to be the only stdout before any uplink is sent, and
  // fails if anything else was printed.
  ASSERT_TRUE(d.Await([&] { return d.Stdout() == "Connected\n"; })) << d.Stdout() << d.Stderr();

  publish("iot/up/sensor/863266050581563", R"({"time":1700000000})");
  // The stored uplink must reach state 3 before the queue is read, so the check below sees the job
  // pushed for it.
  ASSERT_TRUE(d.Await([&] { return rowsInState(3) == 1; })) << d.Stderr();
  const auto jobs = faktory_.state().queue("default");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].jobtype, "ParseNBIoTMessage");
  EXPECT_EQ(jobs[0].retry, 3);
  EXPECT_EQ(jobs[0].custom["serial"], "863266050581563");

  // A row the worker process made ready is posted and completed.
  const std::string id = jobs[0].args[0].get<std::string>();
  // Acts as the worker: it moves the row to state 8 with a platform body, which the mqtt road is
  // expected to post and then move to state 0.
  ASSERT_TRUE(db_->Exec("UPDATE message SET state = 8, quarn_message = ? WHERE id = ?",
                        {base::db::Bytes(std::string(R"({"ready":true})")), id}));
  ASSERT_TRUE(d.Await([&] { return rowsInState(0) == 1; })) << d.Stderr();
  const auto posts = peer_.RequestsOf(test_support::IotRoute::kDeviceUpdate);
  ASSERT_GE(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"ready":true})");

  // A topic without the serial segment must be logged with the topic in brackets, and the process
  // keeps running for the broker step.
  publish("iot/up/sensor", "x");
  ASSERT_TRUE(d.Await([&] {
    return !d.RecordsWith("Topic did not contain all the information. [iot/up/sensor]").empty();
  }));

  // Ending the broker must end the process by itself within 60 seconds; Stop then reports its exit
  // status, expected 1.
  broker_.Kill();
  ASSERT_TRUE(test_support::WaitUntil([&] { return !d.Running(); }, 60s));
  EXPECT_EQ(d.Stop(), 1);
  EXPECT_TRUE(d.Stdout().starts_with("Connected\nConnect lost: ")) << d.Stdout();
  // The cause of the lost connection is printed without a trailing line break.
  EXPECT_EQ(d.Stdout().back() == '\n', false) << "no line break after the cause";
  bool lost = false;
  // The json log must also carry the loss, as a record at level fatal.
  for (const auto& r : d.Records()) {
    lost = lost || (r.value("level", "") == "fatal" &&
                    r.value("message", "").starts_with("Connection lost: "));
  }
  EXPECT_TRUE(lost) << d.Stderr();
  for (const std::string& secret : {broker_.Server().password, Database().Server().password}) {
    // An empty password is skipped because find("") returns 0 and would fail the check.
    if (secret.empty()) continue;
    EXPECT_EQ(d.Stdout().find(secret), std::string::npos);
    EXPECT_EQ(d.Stderr().find(secret), std::string::npos);
  }
}

// What the MQTT client itself says of a failed connection with these settings.
std::string clientConnectError(const std::string& host, int port, const std::string& user,
                               const std::string& password) {
  // Connects with the same protocol options the daemon uses; the mqtt::exception text is the line
  // that must end the daemon's stderr.
  mqtt::async_client client(fmt::format("tcp://{}:{}", host, port),
                            test_support::MqttClientId());
  const auto options = mqtt::connect_options_builder()
                           .mqtt_version(MQTTVERSION_3_1_1)
                           .clean_session(true)
                           .user_name(user)
                           .password(password)
                           .finalize();
  try {
    client.connect(options)->wait();
  } catch (const mqtt::exception& e) {
    return e.what();
  }
  (void)client.disconnect()->wait_for(5s);
  return "connected";
}

TEST_F(TessardIntake, ConnectFailureEndsTheStartWithStatusTwoAndTheClientsText) {
  const auto& mqtt = broker_.Server();
  struct Case {
    std::string name;
    int port;
    std::string password;
  } cases[] = {
      {"wrong password", mqtt.port, "wrong-mqtt-password"},
      {"closed port", 1, mqtt.password},
  };
  // The first case keeps the broker's port and changes only the password; the second uses port 1,
  // where nothing listens.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = clientConnectError(mqtt.host, c.port, mqtt.user, c.password);
    ASSERT_NE(want, "connected");
    auto env = settings();
    env["MQTT_PORT"] = std::to_string(c.port);
    env["MQTT_PASSWORD"] = c.password;
    TessardDaemon d;
    d.WriteEnv(env);
    // Run waits for the exit: a refused start gives status 2 and prints nothing on stdout.
    EXPECT_EQ(d.Run({"-mode", "mqtt"}), 2);
    EXPECT_EQ(d.Stdout(), "");
    EXPECT_TRUE(d.Stderr().ends_with(want + "\n")) << d.Stderr() << "\nwanted: " << want;
    // The refused password itself must not be echoed in the error text.
    EXPECT_EQ(d.Stderr().find("wrong-mqtt-password"), std::string::npos) << d.Stderr();
  }
}

}  // namespace
}  // namespace tessard_tests
