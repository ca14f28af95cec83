#include "quarn-ticketd/common/config/environment.h"

#include <cstdlib>

#include "base/log.h"

namespace quarn_ticketd::config {

Environment Environment::FromFile(const std::string& path) {
  return Environment(path.empty() ? base::Dotenv() : base::Dotenv::Read(path));
}

std::string Environment::lookup(std::string_view key) const {
  const std::string name(key);
  if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') {
    return value;
  }
  return file_.GetFold(key).value_or("");
}

std::string Environment::GetEnvironment(std::string_view key, std::string_view def) const {
  std::string value = lookup(key);
  return value.empty() ? std::string(def) : value;
}

int64_t Environment::GetEnvironmentInt(std::string_view key, int64_t def) const {
  const std::string value = lookup(key);
  if (value.empty()) return def;
  return base::ParseIntWithBase(value).value_or(0);
}

bool Environment::GetEnvironmentBool(std::string_view key, bool def) const {
  const std::string value = lookup(key);
  if (value.empty()) return def;
  return base::ParseBool(value).value_or(false);
}

base::Duration Environment::GetEnvironmentDuration(std::string_view key,
                                                   base::Duration def) const {
  const std::string value = lookup(key);
  if (value.empty()) return def;
  auto parsed = base::ParseDuration(value);
  if (!parsed) {
    base::log::Logger().Error("Could not parse {}", value);
    return def;
  }
  return *parsed;
}

}  // namespace quarn_ticketd::config
