#pragma once

// UTF-8 well-formedness, for the places where outside text meets a format that needs valid
// UTF-8 (JSON, log lines): bad sequences become U+FFFD instead of failing the whole text.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// How many bytes of `s` at `i` (i < s.size()) one character takes, and whether it is well
// formed. An ill-formed sequence takes its lead byte and the continuation bytes that still
// fitted, so that one replacement character stands for it (Unicode's "maximal subpart").
struct Utf8Span {
  size_t length;
  bool valid;
};
[[nodiscard]] Utf8Span ScanUtf8(std::string_view s, size_t i);

[[nodiscard]] bool IsValidUtf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string ToValidUtf8(std::string_view s);

}  // namespace base
