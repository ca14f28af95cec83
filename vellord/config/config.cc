/*
 * Keeps the settings of one dotenv file in a process-wide shared pointer guarded by a mutex and
 * answers lookups from it. InitConfig reads the file all or nothing, swaps in the new settings,
 * then builds the Configuration through the same getters callers use. The getters copy the pointer
 * under the lock and read without holding it, so a concurrent InitConfig cannot free settings a
 * reader is using.
 */
#include "vellord/config/config.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/dotenv.h"
#include "base/parse.h"
#include "base/settings.h"

namespace vellord::config {
namespace {

struct Loaded {
  std::mutex mu;
  std::shared_ptr<const base::Settings> settings;  // guarded by mu
};

Loaded& loaded() {
  static Loaded* const l = new Loaded();  // never destroyed: threads may read to the end
  return *l;
}

std::shared_ptr<const base::Settings> current() {
  Loaded& l = loaded();
  std::lock_guard lock(l.mu);
  // The copy keeps these settings alive even if InitConfig replaces them while the caller reads.
  return l.settings;
}

// The format of a file is the text after the last "." of its name: ".env" is "env".
bool isDotenvName(const std::string& path) {
  // Only the last path component counts: in 'conf.env/vellord' the name is 'vellord', which has no
  // dot and is refused.
  const size_t slash = path.find_last_of('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  // The match is case-sensitive, so 'vellord.ENV' is refused.
  return extension == "env" || extension == "dotenv";
}

// The file's settings as a whole, or none: a faulty file is not mended line by line.
base::Dotenv readFile(const std::string& path) {
  if (path.empty() || !isDotenvName(path)) return {};
  auto file = base::Dotenv::ReadStrict(path);
  // Any failure of ReadStrict gives an empty Dotenv, under which every key takes its default.
  return file ? std::move(*file) : base::Dotenv();
}

}  // namespace

Configuration InitConfig(const std::string& path) {
  auto settings =
      std::make_shared<const base::Settings>(readFile(path), base::Settings::Source::kFileOnly);
  {
    Loaded& l = loaded();
    std::lock_guard lock(l.mu);
    l.settings = std::move(settings);
  }
  return Configuration{
      .RabbitMqUrl = GetEnvironment("RABBITMQ_URL", kDefaultRabbitMqUrl),
      .QuarnDatabaseUrl = GetEnvironment("QUARN_DATABASE_URL", kDefaultDatabaseUrl),
      .QuarnDatabaseMax = GetEnvironmentInt("QUARN_DATABASE_MAX", 2),
      .QuarnServiceIdle = GetEnvironmentInt("QUARNSERVICE_IDLE", 2),
      .QuarnServiceUrl = GetEnvironment("QUARNSERVICE_URL", kDefaultQuarnServiceUrl),
      .QuarnServiceUsername =
          GetEnvironment("QUARNSERVICE_USERNAME", kDefaultQuarnServiceUsername),
      .QuarnServicePassword = GetEnvironment("QUARNSERVICE_PASSWORD", ""),
      .AssetToAssetTimeout = GetEnvironmentInt("ASSET_TO_ASSET_TIMEOUT", 60),
      .LockAlarmDelayTimeout = GetEnvironmentInt("LOCK_ALARM_DELAY_TIMEOUT", 300),
  };
}

std::string GetEnvironment(std::string_view key, std::string_view def) {
  const auto settings = current();
  return settings ? settings->GetEnvironment(key, def) : std::string(def);
}

int64_t GetEnvironmentInt(std::string_view key, int64_t def) {
  const auto settings = current();
  const std::string value = settings ? settings->Lookup(key) : std::string();
  if (value.empty()) return def;
  // An empty value means the default, but text that does not parse reads 0: 'ten' gives 0, while
  // '0x20' gives 32.
  const auto number = base::ParseIntWithBase(value);
  return number ? *number : 0;
}

}  // namespace vellord::config
