#pragma once

// A dotenv file: the KEY=VALUE settings the services read at start.
//
//   # a comment line           blank lines and lines starting with '#' are skipped
//   export KEY=value            an "export " prefix is allowed
//   KEY = value  # note         blanks around key and value are trimmed; " #..." is a comment
//   KEY=a#b                     a '#' not preceded by a blank belongs to the value
//   KEY='lit\eral'              single quotes: the text as written
//   KEY="line\nnext \"q\""      double quotes: \n \t \r \" \\ \' \$ are escapes; any other
//                               backslash is kept as written
//
// Keys are letters, digits, '_', '.' and '-'. Values are literal: no ${VAR} expansion, and
// a quoted value ends on its own line. A line that does not read (no '=', a bad key, an
// unclosed quote, text after a closing quote) is skipped; it never fails the whole file.
// When a key appears more than once the last line wins, also for the lookup without regard
// to case: `Key=a` then `KEY=b` gives "b" for GetFold("key"), as the later line overrides.
//
// ReadStrict/ParseStrict are for callers that take a faulty file as a whole: there the first
// line that does not read, and a file that cannot be read, is an error instead.
//
// A Dotenv is an immutable value after Read/Parse; const calls are safe from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class Dotenv {
 public:
  Dotenv() = default;

  // The file's settings. A missing or unreadable file gives no settings, not an error: the
  // callers then run on their built-in defaults.
  [[nodiscard]] static Dotenv Read(const std::string& path);
  [[nodiscard]] static Dotenv Parse(std::string_view text);

  // As above, but a file that cannot be read (missing, a directory, no permission) and the
  // first line that does not read are error values. The error names the path and the line's
  // number, never the line itself, which may hold a password: "<path>: line 3: invalid
  // setting".
  [[nodiscard]] static Result<Dotenv> ReadStrict(const std::string& path);
  [[nodiscard]] static Result<Dotenv> ParseStrict(std::string_view text);

  // The value of exactly `key`.
  [[nodiscard]] std::optional<std::string> Get(std::string_view key) const;
  // The value of `key` compared without regard to (ASCII) letter case.
  [[nodiscard]] std::optional<std::string> GetFold(std::string_view key) const;

  // How many distinct keys the file holds.
  [[nodiscard]] size_t size() const { return exact_.size(); }

 private:
  [[nodiscard]] static Result<Dotenv> parseLines(std::string_view text, bool strict);

  std::map<std::string, std::string, std::less<>> exact_;
  std::map<std::string, std::string, std::less<>> folded_;  // keys in lower case
};

}  // namespace base
