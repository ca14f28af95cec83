#pragma once

// The texts of Go's standard library that the language prints: floats as FormatFloat
// writes them, strings quoted as strconv.Quote does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tengo {

// Go's FormatFloat(v, fmt, prec, bits) for fmt 'b' 'e' 'E' 'f' 'g' 'G' 'x' 'X' (another
// fmt gives "%" and that byte); prec < 0 means the shortest digits that read back as `v`.
// bits 32 first rounds `v` to single precision; the caller checks that bits is 32 or 64.
// NaN and infinities as "NaN", "+Inf", "-Inf".
[[nodiscard]] std::string FormatFloat(double v, char fmt, int prec, int bits = 64);

// The String form of a float: FormatFloat(v, 'f', -1).
[[nodiscard]] inline std::string FloatText(double v) { return FormatFloat(v, 'f', -1); }

// Go's strconv.Quote; with `ascii_only`, QuoteToASCII.
[[nodiscard]] std::string Quote(std::string_view s, bool ascii_only = false);
void AppendQuoted(std::string& out, std::string_view s, bool ascii_only = false);

// Go's time.quote, used in the time package's errors: ASCII kept (quotes and backslashes
// escaped), every other byte and the controls as \xhh.
[[nodiscard]] std::string GoTimeQuote(std::string_view s);

// Whether byte `i` of `s` is there and an ASCII digit, for the time texts' readers.
[[nodiscard]] inline bool IsDigitAt(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
[[nodiscard]] bool IsPrintable(int32_t r);

}  // namespace tengo
