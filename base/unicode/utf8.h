#pragma once

// UTF-8 code points as Go reads them: an ill-formed byte decodes as U+FFFD and takes
// exactly one byte, so every byte of a string belongs to exactly one code point.

#include <cstdint>
#include <string>
#include <string_view>

namespace base::unicode {

inline constexpr int32_t kRuneError = 0xFFFD;
inline constexpr int32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  int32_t rune;
  int size;  // bytes taken, >= 1 unless the input is empty
};

// The code point at `s[i]` (i < s.size()).
[[nodiscard]] DecodedRune DecodeRune(std::string_view s, size_t i);

// Appends the UTF-8 form of `r`; an invalid code point (negative, surrogate, above
// U+10FFFF) is written as U+FFFD.
void AppendRune(std::string& out, int32_t r);

[[nodiscard]] size_t RuneCount(std::string_view s);

[[nodiscard]] inline bool IsValidRune(int32_t r) {
  return r >= 0 && r <= kMaxRune && !(r >= 0xD800 && r < 0xE000);
}

}  // namespace base::unicode
