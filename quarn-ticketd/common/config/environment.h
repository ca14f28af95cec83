#pragma once

// Where quarn-ticketd's settings come from: the process environment over one dotenv file.
//
// A key is looked up as follows: a process variable of exactly that name with a non-empty
// value wins; otherwise the file's value, its keys matched without regard to letter case;
// a value that is still empty means the caller's default. So an empty value, in the file or
// the environment, never overrides anything.
//
// The getters parse as the operators know from Go's strconv and time packages; a value
// that does not parse never stops the daemon:
//   integers   sign, then 0x (hex), 0o or a leading 0 (octal), 0b (binary), else decimal;
//              anything else (a word, "08", trailing text, overflow) reads 0, silently;
//   booleans   1 t T TRUE true True / 0 f F FALSE false False; anything else is false,
//              silently;
//   durations  numbers with units ns us ms s m h ("15s", "1m30s", "45.5s"), or "0";
//              anything else logs "Could not parse <value>" at error level and gives the
//              default.
//
// An Environment is immutable once made; its getters may be called from any thread, as
// long as nothing changes the process environment meanwhile (setenv is not thread-safe).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/dotenv.h"
#include "base/parse.h"

namespace quarn_ticketd::config {

class Environment {
 public:
  explicit Environment(base::Dotenv file) : file_(std::move(file)) {}

  // The settings of the dotenv file `path` over the environment. An empty name reads no
  // file; a missing, empty or unreadable file gives no settings, without a message.
  [[nodiscard]] static Environment FromFile(const std::string& path);

  [[nodiscard]] std::string GetEnvironment(std::string_view key, std::string_view def) const;
  [[nodiscard]] int64_t GetEnvironmentInt(std::string_view key, int64_t def) const;
  [[nodiscard]] bool GetEnvironmentBool(std::string_view key, bool def) const;
  [[nodiscard]] base::Duration GetEnvironmentDuration(std::string_view key,
                                                      base::Duration def) const;

 private:
  // The value of `key` by the rules above; empty when unset.
  [[nodiscard]] std::string lookup(std::string_view key) const;

  base::Dotenv file_;
};

}  // namespace quarn_ticketd::config
