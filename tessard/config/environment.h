#pragma once

// How tessard reads one setting: the shared look-up (base/settings.h: a non-empty process
// variable of exactly the key's name, else the dotenv file's value with the key matched
// without regard to case, else the default) with tessard's own parse rules:
//   integers   an optional sign and decimal digits, nothing else; any other text ("0x2a43",
//              "1.5", " 12", an overflow) gives the default, silently;
//   booleans   1 t T TRUE true True / 0 f F FALSE false False; any other text ("yes",
//              "tRUE") gives the default, silently;
//   durations  the shared rule: numbers with units ns us ms s m h, or "0"; any other text
//              logs "Could not parse <value>" at error level and gives the default.
//
// Immutable once made; the getters may be called from any thread as long as nothing changes
// the process environment meanwhile.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/parse.h"
#include "base/settings.h"

namespace tessard::config {

class Environment {
 public:
  explicit Environment(base::Settings settings) : settings_(std::move(settings)) {}

  // The settings of the dotenv file `path` over the environment; "" reads no file, and a
  // missing or unreadable file gives none, without a message. Any name is read as dotenv.
  [[nodiscard]] static Environment FromFile(const std::string& path);

  [[nodiscard]] std::string GetEnvironment(std::string_view key, std::string_view def) const {
    return settings_.GetEnvironment(key, def);
  }
  [[nodiscard]] int64_t GetEnvironmentInt(std::string_view key, int64_t def) const;
  [[nodiscard]] bool GetEnvironmentBool(std::string_view key, bool def) const;
  [[nodiscard]] base::Duration GetEnvironmentDuration(std::string_view key,
                                                      base::Duration def) const {
    return settings_.GetEnvironmentDuration(key, def);
  }

 private:
  base::Settings settings_;
};

}  // namespace tessard::config
