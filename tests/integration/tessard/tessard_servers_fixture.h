#pragma once

// What the whole-program tests of mode "mqtt" run against: a fresh MariaDB database with the
// table `message` (and a handle on it), a broker of the test's own (so it may refuse a login
// or be ended), the job-server stand-in and the platform peer, all started; and the settings
// of a tessard run against them. Tests only.

#include <map>
#include <optional>
#include <string>

#include "base/db/database.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/mysql_database.h"
#include "tests/support/own_mqtt_broker.h"
#include "tests/support/tessard/tessard_platform_peer.h"

namespace tessard_tests {

class TessardServersTest : public test_support::MySqlDatabaseTest {
 protected:
  void SetUp() override;

  // The .env of a run on these servers; `mqttPassword` replaces the broker's.
  [[nodiscard]] std::map<std::string, std::string> settings(
      std::optional<std::string> mqttPassword = {}) const;

  std::optional<base::db::Database> db_;
  test_support::OwnMqttBroker broker_;
  test_support::FaktoryStandin faktory_;
  test_support::TessardPlatformPeer peer_;
};

}  // namespace tessard_tests
