#pragma once

// Typed values from texts, with the rules the operators know from Go's strconv and time
// packages: settings files, environment variables and command-line flags are all read
// through these, so "0x10", "1m30s" or "True" mean the same thing everywhere.
//
// Every parser takes the whole text: leading or trailing blanks are an error, never trimmed.
// Error texts follow Go's ("strconv.ParseInt: parsing \"x\": invalid syntax",
// "time: unknown unit \"d\" in duration \"62d\""); they are meant for operators.
//
// All functions are pure and safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Causes of the integer and boolean errors, to tell a bad text from a number too large.
inline const Error ErrorSyntax("invalid syntax");
inline const Error ErrorRange("value out of range");

// Optional '+' or '-', then decimal digits only ("+5" is 5; " 5", "0x10", "1e3" and "" are
// errors). Out of the int64 range is an ErrorRange.
[[nodiscard]] Result<int64_t> ParseIntDecimal(std::string_view text);

// Optional sign, then a base prefix: 0x/0X hexadecimal, 0o/0O or a bare leading 0 octal
// ("010" is 8), 0b/0B binary, otherwise decimal. Underscores may separate digits, or a
// prefix from a digit ("1_000", "0x_ff"), as in Go literals. Range-checked as above.
[[nodiscard]] Result<int64_t> ParseIntWithBase(std::string_view text);

// 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False; any other text is an error.
[[nodiscard]] Result<bool> ParseBool(std::string_view text);

using Duration = std::chrono::nanoseconds;

// An optional sign, then one or more numbers with an optional fraction, each followed by a
// unit of ns, us, µs, μs, ms, s, m or h ("1m30s", "1.5h", ".5s", "-2h45m"). "0" alone is zero.
// A number without a unit ("15"), an unknown unit ("62d") and a value beyond the int64
// nanoseconds are errors. Fractions are exact to the nanosecond as in Go.
[[nodiscard]] Result<Duration> ParseDuration(std::string_view text);

// The shortest text that ParseDuration reads back, as Go writes durations: "1m30s", "1.5s",
// "1488h0m0s", "0s", "-2h45m0s", "1.5ms", "1.5µs", "500ns".
[[nodiscard]] std::string FormatDuration(Duration d);

// `text` in double quotes with '"', '\' and control bytes escaped (\n, \t, \x01, ...), as
// Go's %q shows a text in messages. Bytes from 0x80 up pass unchanged.
[[nodiscard]] std::string Quote(std::string_view text);

}  // namespace base
