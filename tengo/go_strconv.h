#pragma once

// Go's strconv parsers, with the error texts scripts see
// ("strconv.ParseInt: parsing \"zz\": invalid syntax"). Plain functions: thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tengo {

// strconv.ParseInt(s, base, bits): base 0 (from the prefix, underscores allowed) or 2-36,
// bits 0 (64) to 64. Errors: invalid syntax, value out of range, invalid base N, invalid
// bit size N.
[[nodiscard]] base::Result<int64_t> GoParseInt(std::string_view s, int64_t base, int64_t bits);

// strconv.Atoi(s): ParseInt(s, 10, 64) naming itself "strconv.Atoi".
[[nodiscard]] base::Result<int64_t> GoAtoi(std::string_view s);

// strconv.ParseFloat(s, bits): bits 32 rounds to single precision, anything else to
// double. Errors: invalid syntax, value out of range.
[[nodiscard]] base::Result<double> GoParseFloat(std::string_view s, int64_t bits);

// strconv.ParseBool(s).
[[nodiscard]] base::Result<bool> GoParseBool(std::string_view s);

// strconv.Unquote(s): a double-quoted, back-quoted or single-quoted Go literal; the
// error is "invalid syntax".
[[nodiscard]] base::Result<std::string> GoUnquote(std::string_view s);

// strconv.FormatInt(i, base) for base 2-36 (the caller checks the base).
[[nodiscard]] std::string GoFormatInt(int64_t i, int base);

}  // namespace tengo
