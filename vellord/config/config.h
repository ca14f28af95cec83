#pragma once

// vellord's configuration: one dotenv file, read once at start-up, and nothing else. Unlike
// the other services, vellord never reads the process environment.
//
//   const vellord::config::Configuration config = vellord::config::InitConfig(envFlag);
//
// The file is read only when its name ends in ".env" or ".dotenv" (the text after the last
// "." of the name is the format); any other name, one without an extension included, counts
// as a file that cannot be read. A file that is missing, cannot be read or holds a line that
// does not read gives every key its default, silently: there is no falling back line by line.
// Key names match without regard to letter case; of repeated keys the last wins.
//
// Texts: absent or empty gives the default. Integers: absent or empty gives the default; any
// other text must be a whole signed 64-bit number in the notation with base prefixes (sign,
// 0x, 0o or a leading 0, 0b, underscores between digits), else it reads 0, not the default.
//
// The keys read stay in memory for the life of the process: GetEnvironment and
// GetEnvironmentInt read them at each use ("DEFAULT_SCRIPT_DIR"), never the file again.
// InitConfig is called once on the main thread before any other thread reads a setting; the
// getters may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace vellord::config {

inline constexpr std::string_view kDefaultRabbitMqUrl = "amqp://quarn@localhost:5672/";
inline constexpr std::string_view kDefaultDatabaseUrl = "tuvo@tcp(127.0.0.1:3306)/plimb";
inline constexpr std::string_view kDefaultQuarnServiceUrl = "http://127.0.0.1:8080";
inline constexpr std::string_view kDefaultQuarnServiceUsername = "quarn_iotd";
inline constexpr std::string_view kDefaultScriptDir = "/etc/quarn/vellord/templates";

struct Configuration {
  std::string RabbitMqUrl;            // RABBITMQ_URL; its password comes from the deployment
  std::string QuarnDatabaseUrl;       // QUARN_DATABASE_URL; likewise
  int64_t QuarnDatabaseMax = 0;       // QUARN_DATABASE_MAX: open database connections
  int64_t QuarnServiceIdle = 0;       // QUARNSERVICE_IDLE: idle database connections
  std::string QuarnServiceUrl;        // QUARNSERVICE_URL: the platform's REST service
  std::string QuarnServiceUsername;   // QUARNSERVICE_USERNAME
  std::string QuarnServicePassword;   // QUARNSERVICE_PASSWORD: no built-in value
  int64_t AssetToAssetTimeout = 0;    // ASSET_TO_ASSET_TIMEOUT, seconds
  int64_t LockAlarmDelayTimeout = 0;  // LOCK_ALARM_DELAY_TIMEOUT, seconds

  bool operator==(const Configuration&) const = default;
};

// Reads the file `path` (an empty path reads none) into the process's settings and gives the
// configuration made of them. A later call replaces the settings (tests do so).
[[nodiscard]] Configuration InitConfig(const std::string& path);

// One key of the settings InitConfig read, by the rules above; before InitConfig, every key
// is absent.
[[nodiscard]] std::string GetEnvironment(std::string_view key, std::string_view def);
[[nodiscard]] int64_t GetEnvironmentInt(std::string_view key, int64_t def);

}  // namespace vellord::config
