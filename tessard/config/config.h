#pragma once

// tessard's settings, read once at start-up from a dotenv file and the process environment
// (environment.h gives the look-up and parse rules). Every key but the two passwords has a
// built-in default, so the program starts with neither file nor environment. Keys, in the
// order they are read:
//
//   key                          field                       default
//   FAKTORY_URL                  (exported, see below)       "tcp://localhost:7419"
//   TESSARD_DATABASE_ENGINE      Database.DatabaseEngine     "mysql"
//   TESSARD_DATABASE_URL         Database.URI                tuvo@tcp(127.0.0.1:3306)/tessard
//   MQTT_BROKER                  Mqtt.Broker                 "127.0.0.1"
//   MQTT_PORT                    Mqtt.Port                   10883
//   MQTT_USERNAME                Mqtt.Username               "quarn"
//   MQTT_PASSWORD                Mqtt.Password               none
//   MQTT_WORKERS                 Mqtt.Workers                4
//   MQTT_CLIENT_ID               Mqtt.ClientId               "quarn-localhost"
//   QUARN_QUARNSERVICE_URL       Quarn.URL                   "http://127.0.0.1:8080"
//   QUARN_USERNAME               Quarn.Username              "quarn_iotd"
//   QUARN_PASSWORD               Quarn.Password              none
//   QUARN_QUARNSERVICE_MAX       Quarn.Max                   2
//   QUARN_QUARNSERVICE_TIMEOUT   Quarn.Timeout               30s
//   APP_TEST_MODE                Test.Mode                   "" (production)
//   APP_TEST_EUID                Test.Euid                   "863266050581563"
//   APP_TEST_FIRMWARE            Test.Firmware               kDefaultTestFirmware
//   APP_TEST_VERSION             Test.Version                "0.2.1"
//   APP_DEBUG_LEVEL              App.DebugLevel              ""
//   APP_DEBUG_FORMAT             App.DebugFormat             ""
//   APP_LISTEN                   App.Listen                  ":10080"
//   APP_DEVICE_AUTH_REQ          App.DeviceAuthReq           true
//   APP_KEEP_LAST_MESSAGES       App.KeepMessageDuration     1488h (62 days)
//   APP_MESSAGE_CHECK_WAIT       App.MessageSleepDuration    1s
//   APP_CRON_DELETE_MESSAGES     App.CronDeleteMessages      "0 0 3 * * *" (seconds first)
//
// The connection string is completed by UpdateMySQLDSN when the engine is exactly "mysql".
// The job server's address is not kept here: InitConfig writes the effective value into the
// process environment as FAKTORY_URL, where every job-server connection of the process reads
// it (faktory::AddressFromEnvironment).
//
// Config holds the two passwords and the connection string, and FAKTORY_URL may hold a
// password: never log any of them, whole or in parts. Config is a plain value, filled once
// and only read afterwards; start-up hands copies of its parts to the components.

#include <string>
#include <string_view>

#include "base/database_config.h"
#include "base/parse.h"
#include "plexo/http_service_pool/http_service_pool.h"

namespace tessard::config {

inline constexpr std::string_view kDefaultDatabaseUrl = "tuvo@tcp(127.0.0.1:3306)/tessard";
inline constexpr std::string_view kDefaultTestFirmware =
    "/etc/quarn/tessard/definitions/nb_iot_user_0.1.2-beta.firmware";

struct MqttConfig {
  std::string Broker{};
  int Port = 0;
  std::string Username{};
  std::string Password{};  // never log it
  int Workers = 0;         // intake workers as configured; below 1 the intake runs 4
  std::string ClientId{};

  bool operator==(const MqttConfig&) const = default;
};

struct ApplicationSettings {
  std::string DebugLevel{};
  std::string DebugFormat{};
  std::string Listen{};
  bool DeviceAuthReq = false;
  base::Duration KeepMessageDuration{};
  base::Duration MessageSleepDuration{};
  std::string CronDeleteMessages{};

  bool operator==(const ApplicationSettings&) const = default;
};

struct TestSettings {
  std::string Firmware{};
  std::string Mode{};
  std::string Euid{};
  std::string Version{};

  bool operator==(const TestSettings&) const = default;
};

struct Config {
  MqttConfig Mqtt{};
  plexo::HttpSettings Quarn{};  // the platform pool
  base::DatabaseConfig Database{};
  ApplicationSettings App{};
  TestSettings Test{};
};

// Reads the settings of the dotenv file `path` ("" reads none) and the environment, and
// exports FAKTORY_URL. Call it on the main thread before any other thread exists: it changes
// the process environment. Never fails: a bad value falls back as environment.h says.
[[nodiscard]] Config InitConfig(const std::string& path);

}  // namespace tessard::config
