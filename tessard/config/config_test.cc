/*
 * Tests InitConfig and the Environment getters. Process variables are set through ScopedEnv and
 * temporary dotenv files are written through EnvFile, then the Config that comes back is compared.
 * The cases cover the parse rules for integers, booleans and durations, and the precedence of
 * environment over file over default. They also cover every default and every key, the FAKTORY_URL
 * export, and the MySQL connection-string completion. Each test restores the variables it touched
 * and resets the logger around itself, since InitConfig writes the process environment and may
 * log.
 */
#include "tessard/config/config.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "tessard/config/environment.h"
#include "tessard/config/mysql_dsn.h"

namespace tessard::config {
namespace {

using namespace std::chrono_literals;

// Sets (or, for nullopt, unsets) process variables for one test and puts back what was
// there before.
class ScopedEnv {
 public:
  // Each entry saves the old value before changing it, so the destructor can put an unset variable
  // back as unset instead of as an empty string.
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = ::getenv(name);
      saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  // Restoring also undoes InitConfig's export: a FAKTORY_URL listed in a ScopedEnv goes back to
  // what it was before the test.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A dotenv file of the test's own, removed afterwards.
class EnvFile {
 public:
  // The process id in the name keeps separate test processes that share TempDir from writing the
  // same file. The name parameter lets one test hold more than one file.
  explicit EnvFile(std::string_view content, std::string_view name = "settings.env")
      : path_(testing::TempDir() + "tessard-config-" + std::to_string(::getpid()) + "-" +
              std::string(name)) {
    // The temporary stream is closed at the end of this statement, so the content is flushed
    // before any reader opens the path.
    std::ofstream(path_) << content;
  }
  ~EnvFile() { ::unlink(path_.c_str()); }
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class TessardConfig : public testing::Test {
 protected:
  // Resetting before and after keeps logger state changed in one test out of the next.
  void SetUp() override { base::log::Reset(); }
  void TearDown() override { base::log::Reset(); }
};

// Each getter is called directly on an environment with no file. A value that does not parse gives
// back the default passed in, chosen so the fallback is visible in the result.
TEST_F(TessardConfig, GettersFallBackOnWhatDoesNotParse) {
  struct IntCase {
    std::string value;
    int64_t want;
  } ints[] = {
      {"0x2a43", 10883}, {"+1883", 1883}, {"-5", -5},    {"1.5", 10883},
      {" 12", 10883},    {"12 ", 10883},  {"", 10883},   {"12345678901234567890", 10883},
      {"abc", 10883},    {"007", 7},
  };
  // Integers are decimal only. A hex prefix, a fraction, surrounding spaces, an empty value or one
  // beyond int64 falls back. A leading plus or leading zeros are accepted, so "007" is 7.
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.value);
    ScopedEnv env({{"MQTT_PORT", c.value}});
    EXPECT_EQ(Environment::FromFile("").GetEnvironmentInt("MQTT_PORT", 10883), c.want);
  }
  struct BoolCase {
    std::string value;
    bool def;
    bool want;
  } bools[] = {
      {"yes", true, true},   {"F", true, false},    {"tRUE", false, false}, {"1", false, true},
      {"t", false, true},    {"T", false, true},    {"TRUE", false, true},  {"true", false, true},
      {"True", false, true}, {"0", true, false},    {"f", true, false},     {"FALSE", true, false},
      {"false", true, false}, {"False", true, false}, {"no", false, false}, {"", true, true},
  };
  // Booleans accept 1, t, T, true, TRUE and True, and their false counterparts. "tRUE" gives false
  // here only because the default is false, and "yes", "no" and the empty value all give the
  // default.
  for (const BoolCase& c : bools) {
    SCOPED_TRACE(c.value);
    ScopedEnv env({{"APP_DEVICE_AUTH_REQ", c.value}});
    EXPECT_EQ(Environment::FromFile("").GetEnvironmentBool("APP_DEVICE_AUTH_REQ", c.def), c.want);
  }
  struct DurationCase {
    std::string value;
    base::Duration want;
  } durations[] = {
      {"2h45m", 2h + 45min}, {"1.5s", 1500ms}, {"-1h", -1h},        {"0", 0s},
      {"1h-5m", 1488h},      {"1488h", 1488h}, {"300ms", 300ms},    {"", 1488h},
      {"10", 1488h},         {"5 s", 1488h},
  };
  // Durations need a unit on each number and no spaces, and a sign only at the front. So "-1h"
  // parses while "1h-5m" and "10" fall back; "0" is the one bare number accepted.
  for (const DurationCase& c : durations) {
    SCOPED_TRACE(c.value);
    ScopedEnv env({{"APP_KEEP_LAST_MESSAGES", c.value}});
    EXPECT_EQ(Environment::FromFile("").GetEnvironmentDuration("APP_KEEP_LAST_MESSAGES", 1488h),
              c.want);
  }
}

// A duration that fails to parse during InitConfig writes exactly one line to standard error. That
// line is a JSON object at level error naming the raw value, with no app field.
TEST_F(TessardConfig, TimeSpanThatDoesNotParseIsOneJsonLineOnStandardError) {
  ScopedEnv env({{"APP_KEEP_LAST_MESSAGES", "62d"}});
  testing::internal::CaptureStderr();
  const Config config = InitConfig("");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(config.App.KeepMessageDuration, 1488h);
  // Counting newlines proves there is a single record before the output is parsed as one JSON
  // value.
  ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const auto record = nlohmann::json::parse(err);
  EXPECT_EQ(record["level"], "error");
  EXPECT_EQ(record["message"], "Could not parse 62d");
  EXPECT_FALSE(record.contains("app"));

  // Integers and booleans say nothing.
  ScopedEnv quiet({{"APP_KEEP_LAST_MESSAGES", std::nullopt},
                   {"MQTT_PORT", "0x2a43"},
                   {"APP_DEVICE_AUTH_REQ", "yes"}});
  // The second ScopedEnv, in the same scope, removes the bad duration. Only the integer and
  // boolean fallbacks remain, and they must stay silent.
  testing::internal::CaptureStderr();
  const Config fallback = InitConfig("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // "0x2a43" falls back to the default port, just as "yes" falls back to the default true.
  EXPECT_EQ(fallback.Mqtt.Port, 10883);
  EXPECT_TRUE(fallback.App.DeviceAuthReq);
}

// One file is shared by all cases. Each case sets or unsets variables so that the file's keys
// compete with the environment's.
TEST_F(TessardConfig, EnvironmentBeatsFileBeatsDefault) {
  // The file starts with a comment line, has a lower-case broker key, and gives MQTT_USERNAME an
  // empty value. Lookups skip the comment, match the lower-case file key and treat the empty value
  // as absent.
  const EnvFile file(
      "# the broker of the site\n"
      "mqtt_broker=broker.from.file\n"
      "MQTT_CLIENT_ID=client-from-file\n"
      "MQTT_USERNAME=\n"
      "QUARN_USERNAME=file-user\n");
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> brokerEnv;  // nullopt: unset
    std::optional<std::string> lowerEnv;   // mqtt_client_id in the environment
    std::string broker;
    std::string clientId;
  } cases[] = {
      {"file key in lower case counts", file.Path(), std::nullopt, std::nullopt,
       "broker.from.file", "client-from-file"},
      {"environment wins", file.Path(), "broker.from.env", std::nullopt, "broker.from.env",
       "client-from-file"},
      {"empty environment value leaves the file's", file.Path(), "", std::nullopt,
       "broker.from.file", "client-from-file"},
      {"lower-case key in the environment is ignored", file.Path(), std::nullopt, "lower",
       "broker.from.file", "client-from-file"},
      {"missing file: defaults", file.Path() + ".missing", std::nullopt, std::nullopt,
       "127.0.0.1", "quarn-localhost"},
      {"empty path reads the environment only", "", "broker.from.env", std::nullopt,
       "broker.from.env", "quarn-localhost"},
      {"empty environment value and no file: default", "", "", std::nullopt, "127.0.0.1",
       "quarn-localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MQTT_CLIENT_ID, MQTT_USERNAME and QUARN_USERNAME are unset, so the file or the defaults are
    // the only sources. mqtt_client_id is set only in the fourth case, showing that a lower-case
    // name in the environment is not consulted.
    ScopedEnv env({{"MQTT_BROKER", c.brokerEnv},
                   {"mqtt_client_id", c.lowerEnv},
                   {"MQTT_CLIENT_ID", std::nullopt},
                   {"MQTT_USERNAME", std::nullopt},
                   {"QUARN_USERNAME", std::nullopt}});
    // A missing file is not an error; it simply yields the defaults, as the fifth case shows.
    const Config config = InitConfig(c.path);
    EXPECT_EQ(config.Mqtt.Broker, c.broker);
    EXPECT_EQ(config.Mqtt.ClientId, c.clientId);
    EXPECT_EQ(config.Mqtt.Username, "quarn");  // empty in the file: the default
  }
}

// Every key in the table is unset and the path is empty, so each field must come from its built-in
// default.
TEST_F(TessardConfig, DefaultsWithNeitherFileNorEnvironment) {
  ScopedEnv env({{"FAKTORY_URL", std::nullopt},
                 {"TESSARD_DATABASE_ENGINE", std::nullopt},
                 {"TESSARD_DATABASE_URL", std::nullopt},
                 {"MQTT_BROKER", std::nullopt},
                 {"MQTT_PORT", std::nullopt},
                 {"MQTT_USERNAME", std::nullopt},
                 {"MQTT_PASSWORD", std::nullopt},
                 {"MQTT_WORKERS", std::nullopt},
                 {"MQTT_CLIENT_ID", std::nullopt},
                 {"QUARN_QUARNSERVICE_URL", std::nullopt},
                 {"QUARN_USERNAME", std::nullopt},
                 {"QUARN_PASSWORD", std::nullopt},
                 {"QUARN_QUARNSERVICE_MAX", std::nullopt},
                 {"QUARN_QUARNSERVICE_TIMEOUT", std::nullopt},
                 {"APP_TEST_MODE", std::nullopt},
                 {"APP_TEST_EUID", std::nullopt},
                 {"APP_TEST_FIRMWARE", std::nullopt},
                 {"APP_TEST_VERSION", std::nullopt},
                 {"APP_DEBUG_LEVEL", std::nullopt},
                 {"APP_DEBUG_FORMAT", std::nullopt},
                 {"APP_LISTEN", std::nullopt},
                 {"APP_DEVICE_AUTH_REQ", std::nullopt},
                 {"APP_KEEP_LAST_MESSAGES", std::nullopt},
                 {"APP_MESSAGE_CHECK_WAIT", std::nullopt},
                 {"APP_CRON_DELETE_MESSAGES", std::nullopt}});
  const Config c = InitConfig("");
  EXPECT_EQ(c.Database.DatabaseEngine, "mysql");
  // The default URI has no query, so completion appends "?" and then three pairs each led by "&",
  // which leaves "?&" in the middle.
  EXPECT_EQ(c.Database.URI, "tuvo@tcp(127.0.0.1:3306)/tessard?&charset=utf8&parseTime=True&loc=Local");
  EXPECT_EQ(c.Mqtt, (MqttConfig{.Broker = "127.0.0.1",
                                .Port = 10883,
                                .Username = "quarn",
                                .Password = "",
                                .Workers = 4,
                                .ClientId = "quarn-localhost"}));
  EXPECT_EQ(c.Quarn.URL, "http://127.0.0.1:8080");
  EXPECT_EQ(c.Quarn.Username, "quarn_iotd");
  EXPECT_EQ(c.Quarn.Password, "");
  EXPECT_EQ(c.Quarn.Max, 2);
  // Compared as durations, so 30s equals the value stored in milliseconds.
  EXPECT_EQ(c.Quarn.Timeout, 30s);
  EXPECT_EQ(c.Test, (TestSettings{.Firmware = std::string(kDefaultTestFirmware),
                                  .Mode = "",
                                  .Euid = "863266050581563",
                                  .Version = "0.2.1"}));
  EXPECT_EQ(c.App, (ApplicationSettings{.DebugLevel = "",
                                        .DebugFormat = "",
                                        .Listen = ":10080",
                                        .DeviceAuthReq = true,
                                        .KeepMessageDuration = 1488h,
                                        .MessageSleepDuration = 1s,
                                        .CronDeleteMessages = "0 0 3 * * *"}));
  // Checked while ScopedEnv still holds the variable; its destructor later restores FAKTORY_URL to
  // its state before the test.
  EXPECT_STREQ(::getenv("FAKTORY_URL"), "tcp://localhost:7419");
}

// Values come from the file alone, with every competing variable unset, and each value differs
// from its default.
TEST_F(TessardConfig, EverySettingIsRead) {
  const EnvFile file(
      "MQTT_PASSWORD=mqtt secret\n"
      "QUARN_PASSWORD=0123456789abcdef0123456789abcdef\n"
      "QUARN_QUARNSERVICE_TIMEOUT=1.5s\n"
      "QUARN_QUARNSERVICE_MAX=5\n"
      "MQTT_WORKERS=0\n"
      "APP_TEST_MODE=VersionExpected\n"
      "APP_DEBUG_LEVEL=DEBUG\n"
      "APP_MESSAGE_CHECK_WAIT=250ms\n"
      "APP_CRON_DELETE_MESSAGES=*/5 * * * * *\n"
      "TESSARD_DATABASE_URL=u:p@unix(/run/mysql.sock)/tessard\n");
  ScopedEnv env({{"MQTT_PASSWORD", std::nullopt},
                 {"QUARN_PASSWORD", std::nullopt},
                 {"QUARN_QUARNSERVICE_TIMEOUT", std::nullopt},
                 {"QUARN_QUARNSERVICE_MAX", std::nullopt},
                 {"MQTT_WORKERS", std::nullopt},
                 {"APP_TEST_MODE", std::nullopt},
                 {"APP_DEBUG_LEVEL", std::nullopt},
                 {"APP_MESSAGE_CHECK_WAIT", std::nullopt},
                 {"APP_CRON_DELETE_MESSAGES", std::nullopt},
                 {"TESSARD_DATABASE_ENGINE", std::nullopt},
                 {"TESSARD_DATABASE_URL", std::nullopt}});
  const Config c = InitConfig(file.Path());
  EXPECT_EQ(c.Mqtt.Password, "mqtt secret");
  // MQTT_WORKERS=0 stays 0. The fallback to 4 workers belongs to the intake, not to the config.
  EXPECT_EQ(c.Mqtt.Workers, 0);
  EXPECT_EQ(c.Quarn.Password, "0123456789abcdef0123456789abcdef");
  // 1.5s survives the cast to whole milliseconds because it is an exact number of milliseconds.
  EXPECT_EQ(c.Quarn.Timeout, 1500ms);
  EXPECT_EQ(c.Quarn.Max, 5);
  EXPECT_EQ(c.Test.Mode, "VersionExpected");
  EXPECT_EQ(c.App.DebugLevel, "DEBUG");
  EXPECT_EQ(c.App.MessageSleepDuration, 250ms);
  // A value with spaces and asterisks is read whole, up to the end of its line.
  EXPECT_EQ(c.App.CronDeleteMessages, "*/5 * * * * *");
  // A unix-socket connection string is completed like a TCP one, since the engine defaults to
  // mysql.
  EXPECT_EQ(c.Database.URI, "u:p@unix(/run/mysql.sock)/tessard?&charset=utf8&parseTime=True&loc=Local");
}

// The address ends up in the process environment whatever its source, and no log output may
// contain the password part of a URL read from the file.
TEST_F(TessardConfig, FaktoryUrlIsExportedAtOnce) {
  const EnvFile file("FAKTORY_URL=tcp://:secret@jobs.file:7419\n");
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> env;
    std::string want;
  } cases[] = {
      {"unset", "", std::nullopt, "tcp://localhost:7419"},
      {"empty", "", "", "tcp://localhost:7419"},
      {"from the file", file.Path(), std::nullopt, "tcp://:secret@jobs.file:7419"},
      {"from the environment", file.Path(), "tcp://jobs.env:7420", "tcp://jobs.env:7420"},
  };
  // Each case gets its own ScopedEnv and capture, so one case's exported value is undone before
  // the next case starts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the "empty" case, an empty FAKTORY_URL counts as unset, so the default is exported over
    // it.
    ScopedEnv env({{"FAKTORY_URL", c.env}});
    // Standard error is captured so the check below can prove the secret never reaches the log.
    testing::internal::CaptureStderr();
    (void)InitConfig(c.path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(::getenv("FAKTORY_URL"), c.want.c_str());
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
  }
}

// UpdateMySQLDSN is tested alone first, then through InitConfig, to show that only the exact
// engine name "mysql" applies it.
TEST_F(TessardConfig, ConnectionStringIsCompletedForTheEngineMysqlOnly) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"u:p@tcp(h:3306)/tessard", "u:p@tcp(h:3306)/tessard?&charset=utf8&parseTime=True&loc=Local"},
      {"u:p@tcp(h:3306)/tessard?a=b",
       "u:p@tcp(h:3306)/tessard?a=b&charset=utf8&parseTime=True&loc=Local"},
      {"u:p@tcp(h)/t?charset=utf8mb4", "u:p@tcp(h)/t?charset=utf8mb4&parseTime=True&loc=Local"},
      {"u:p@tcp(h)/t?parseTime=true",
       "u:p@tcp(h)/t?parseTime=true&charset=utf8&parseTime=True&loc=Local"},
      {"u:p@tcp(h)/t?charset=utf8&parseTime=True&loc=Local",
       "u:p@tcp(h)/t?charset=utf8&parseTime=True&loc=Local"},
      {"u:p@tcp(h)/t?loc=UTC", "u:p@tcp(h)/t?loc=UTC&charset=utf8&parseTime=True&loc=Local"},
  };
  // A charset=utf8mb4 already present suppresses the charset pair. parseTime=true and loc=UTC do
  // not suppress theirs, so such a query ends with both loc=UTC and loc=Local.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UpdateMySQLDSN(c.in), c.out);
  }
  struct EngineCase {
    std::string engine;
    std::string uri;
  } engines[] = {
      {"mysql", "u:p@tcp(h:3306)/tessard?&charset=utf8&parseTime=True&loc=Local"},
      {"MySQL", "u:p@tcp(h:3306)/tessard"},
      {"sqlite", "u:p@tcp(h:3306)/tessard"},
  };
  // The engine comparison is case-sensitive: "MySQL" and "sqlite" both leave the URI untouched.
  for (const EngineCase& c : engines) {
    SCOPED_TRACE(c.engine);
    ScopedEnv env({{"TESSARD_DATABASE_ENGINE", c.engine},
                   {"TESSARD_DATABASE_URL", "u:p@tcp(h:3306)/tessard"}});
    const Config config = InitConfig("");
    EXPECT_EQ(config.Database.DatabaseEngine, c.engine);
    EXPECT_EQ(config.Database.URI, c.uri);
  }
}

}  // namespace
}  // namespace tessard::config
