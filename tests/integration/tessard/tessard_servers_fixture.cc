#include "tests/integration/tessard/tessard_servers_fixture.h"

#include <gtest/gtest.h>

#include "tessard/config/mysql_dsn.h"
#include "tessard/db/message_table.h"
#include "tests/support/servers.h"

namespace tessard_tests {

void TessardServersTest::SetUp() {
  MySqlDatabaseTest::SetUp();
  // A failed base SetUp leaves no database, so nothing below may run.
  if (HasFatalFailure()) return;
  auto db = base::db::OpenMySql(tessard::config::UpdateMySQLDSN(Database().Dsn()));
  ASSERT_TRUE(db) << db.error().Text();
  db_.emplace(std::move(*db));
  ASSERT_TRUE(tessard::db::migrateMessageTable(*db_));
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(faktory_.start());
  ASSERT_TRUE(peer_.Start());
}

std::map<std::string, std::string> TessardServersTest::settings(
    std::optional<std::string> mqttPassword) const {
  const auto& mqtt = broker_.Server();
  // APP_MESSAGE_CHECK_WAIT of 100ms keeps each poll short enough for the tests' waits. The MQTT
  // password falls back to the broker's own when none is given.
  return {{"TESSARD_DATABASE_URL", Database().Dsn()},
          {"MQTT_BROKER", mqtt.host},
          {"MQTT_PORT", std::to_string(mqtt.port)},
          {"MQTT_USERNAME", mqtt.user},
          {"MQTT_PASSWORD", mqttPassword.value_or(mqtt.password)},
          {"MQTT_CLIENT_ID", test_support::MqttClientId()},
          {"FAKTORY_URL", faktory_.url()},
          {"QUARN_QUARNSERVICE_URL", peer_.URL()},
          {"QUARN_PASSWORD", std::string(test_support::TessardPlatformPeer::kPassword)},
          {"APP_MESSAGE_CHECK_WAIT", "100ms"},
          {"APP_DEBUG_FORMAT", "json"}};
}

}  // namespace tessard_tests
