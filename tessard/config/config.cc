/*
 * Builds tessard's Config from one Environment loaded from the dotenv file. InitConfig first
 * exports the job-server address, then fills each section through its own reader. Integers go
 * through intSetting, which narrows to int or falls back to the default. Durations and booleans
 * use the Environment's own parsers. Only the engine named exactly "mysql" gets its connection
 * string completed.
 */
#include "tessard/config/config.h"

#include <stdlib.h>

#include <chrono>
#include <utility>

#include "faktory/address.h"
#include "tessard/config/environment.h"
#include "tessard/config/mysql_dsn.h"

namespace tessard::config {
namespace {

using namespace std::chrono_literals;

// An integer setting held as int: a value beyond int gives the default, as an overflow of
// the parse does.
int intSetting(const Environment& env, std::string_view key, int def) {
  const int64_t value = env.GetEnvironmentInt(key, def);
  // in_range stops a value that the parse accepted but int cannot hold, such as 3000000000, from
  // wrapping; def is returned instead.
  return std::in_range<int>(value) ? static_cast<int>(value) : def;
}

// The job-server clients of every mode read their address from the environment, so it goes
// there before any thread exists (setenv is not thread-safe).
void exportFaktoryUrl(const Environment& env) {
  // The effective value, from the environment, the file or the default, is written back with
  // overwrite on, so a value found only in the file becomes visible to getenv.
  const std::string url = env.GetEnvironment("FAKTORY_URL", faktory::kDefaultUrl);
  ::setenv("FAKTORY_URL", url.c_str(), 1);
}

base::DatabaseConfig readDatabase(const Environment& env) {
  base::DatabaseConfig d;
  d.DatabaseEngine = env.GetEnvironment("TESSARD_DATABASE_ENGINE", "mysql");
  d.URI = env.GetEnvironment("TESSARD_DATABASE_URL", kDefaultDatabaseUrl);
  // The comparison is exact, so "MySQL" or "sqlite" leaves the URI exactly as given.
  if (d.DatabaseEngine == "mysql") d.URI = UpdateMySQLDSN(d.URI);
  return d;
}

MqttConfig readMqtt(const Environment& env) {
  MqttConfig m;
  m.Broker = env.GetEnvironment("MQTT_BROKER", "127.0.0.1");
  m.Port = intSetting(env, "MQTT_PORT", 10883);
  m.Username = env.GetEnvironment("MQTT_USERNAME", "quarn");
  m.Password = env.GetEnvironment("MQTT_PASSWORD", "");
  // The value is kept as read, 0 included; no lower bound is applied here.
  m.Workers = intSetting(env, "MQTT_WORKERS", 4);
  m.ClientId = env.GetEnvironment("MQTT_CLIENT_ID", "quarn-localhost");
  return m;
}

plexo::HttpSettings readQuarn(const Environment& env) {
  plexo::HttpSettings q;
  q.URL = env.GetEnvironment("QUARN_QUARNSERVICE_URL", "http://127.0.0.1:8080");
  q.Username = env.GetEnvironment("QUARN_USERNAME", "quarn_iotd");
  q.Password = env.GetEnvironment("QUARN_PASSWORD", "");
  q.Max = intSetting(env, "QUARN_QUARNSERVICE_MAX", 2);
  // libcurl takes whole milliseconds.
  q.Timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      env.GetEnvironmentDuration("QUARN_QUARNSERVICE_TIMEOUT", 30s));
  return q;
}

TestSettings readTest(const Environment& env) {
  TestSettings t;
  t.Mode = env.GetEnvironment("APP_TEST_MODE", "");
  t.Euid = env.GetEnvironment("APP_TEST_EUID", "863266050581563");
  t.Firmware = env.GetEnvironment("APP_TEST_FIRMWARE", kDefaultTestFirmware);
  t.Version = env.GetEnvironment("APP_TEST_VERSION", "0.2.1");
  return t;
}

ApplicationSettings readApp(const Environment& env) {
  ApplicationSettings a;
  a.DebugLevel = env.GetEnvironment("APP_DEBUG_LEVEL", "");
  a.DebugFormat = env.GetEnvironment("APP_DEBUG_FORMAT", "");
  a.Listen = env.GetEnvironment("APP_LISTEN", ":10080");
  a.DeviceAuthReq = env.GetEnvironmentBool("APP_DEVICE_AUTH_REQ", true);
  // An unparsable value such as "62d" logs one error line and keeps this default.
  a.KeepMessageDuration = env.GetEnvironmentDuration("APP_KEEP_LAST_MESSAGES", 1488h);
  a.MessageSleepDuration = env.GetEnvironmentDuration("APP_MESSAGE_CHECK_WAIT", 1s);
  a.CronDeleteMessages = env.GetEnvironment("APP_CRON_DELETE_MESSAGES", "0 0 3 * * *");
  return a;
}

}  // namespace

Config InitConfig(const std::string& path) {
  // Loaded once and passed to every reader, so all keys are looked up against the same file
  // contents.
  const Environment env = Environment::FromFile(path);
  // Exported before any section is read, even though Config keeps no copy of the address.
  exportFaktoryUrl(env);
  Config c;
  c.Database = readDatabase(env);
  c.Mqtt = readMqtt(env);
  c.Quarn = readQuarn(env);
  c.Test = readTest(env);
  c.App = readApp(env);
  return c;
}

}  // namespace tessard::config
