/*
 * Reads settings through base::Settings and turns an absent or unparsable integer or boolean into
 * the caller's default.
 */
#include "tessard/config/environment.h"

namespace tessard::config {

Environment Environment::FromFile(const std::string& path) {
  return Environment(base::Settings::FromFile(path));
}

int64_t Environment::GetEnvironmentInt(std::string_view key, int64_t def) const {
  const std::string value = settings_.Lookup(key);
  // An empty value counts as unset, so def wins without any parsing.
  if (value.empty()) return def;
  return base::ParseIntDecimal(value).value_or(def);
}

bool Environment::GetEnvironmentBool(std::string_view key, bool def) const {
  const std::string value = settings_.Lookup(key);
  if (value.empty()) return def;
  return base::ParseBool(value).value_or(def);
}

}  // namespace tessard::config
