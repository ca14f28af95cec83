#pragma once

// The parts of a log record that callers name: its level and its typed fields.
//
//   log.Warn({log::Str("serial", serial), log::Int("worker", n), log::Err(err)}, "...");
//
// A Field owns its key and value, so it may outlive the texts it was made from.
// No helper here knows which values are secret: callers must never pass a password, a key,
// a token or a connection string that holds a password, whether as a field or in a message.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace base::log {

enum class Level : std::uint8_t { kDebug, kInfo, kWarn, kError, kFatal };

// "debug", "info", "warn", "error", "fatal": the texts of the "level" key.
constexpr std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
    case Level::kFatal: return "fatal";
  }
  return "info";
}

// The level named exactly "debug", "info", "warn" or "error"; nullopt for any other text,
// fatal included, since fatal is not a level a process can be set to.
constexpr std::optional<Level> ParseLevel(std::string_view name) {
  for (Level l : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}) {
    if (name == LevelName(l)) return l;
  }
  return std::nullopt;
}

struct Field {
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, bool, double>;
  std::string key;
  Value value;
};

using Fields = std::initializer_list<Field>;

inline Field Str(std::string key, std::string_view value) {
  return Field{std::move(key), std::string(value)};
}

template <std::integral T>
  requires(!std::same_as<T, bool>)
Field Int(std::string key, T value) {
  if constexpr (std::is_signed_v<T>) {
    return Field{std::move(key), static_cast<std::int64_t>(value)};
  } else {
    return Field{std::move(key), static_cast<std::uint64_t>(value)};
  }
}

inline Field Bool(std::string key, bool value) { return Field{std::move(key), value}; }

// Not-a-number and the infinities, which JSON has no numbers for, are written as the texts
// "NaN", "+Inf" and "-Inf".
inline Field Float(std::string key, double value) { return Field{std::move(key), value}; }

// The error's whole text under the key "error".
inline Field Err(const base::Error& error) { return Field{"error", error.Text()}; }

}  // namespace base::log
