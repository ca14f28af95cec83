#include "base/unicode/unicode_text.h"

#include <gtest/gtest.h>

#include "base/unicode/utf8.h"

namespace base::unicode {
namespace {

TEST(IsSpaceRune, IsUnicodeWhiteSpace) {
  for (int32_t r : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                    0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    SCOPED_TRACE(r);
    EXPECT_TRUE(IsSpaceRune(r));
  }
  // Zero-width space and the byte-order mark are no White_Space; nor is U+FFFD.
  for (int32_t r : {0x00, 0x08, 0x0E, int32_t{'a'}, 0x200B, 0xFEFF, 0x180E, kRuneError}) {
    SCOPED_TRACE(r);
    EXPECT_FALSE(IsSpaceRune(r));
  }
}

TEST(DecodeRune, TakesOneByteForEachIllFormedOne) {
  struct Case {
    std::string_view in;
    int32_t rune;
    int size;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC2\xA0x", 0xA0, 2},
      {"\xE3\x80\x80", 0x3000, 3},
      {"\xF0\x9F\x94\x92", 0x1F512, 4},
      {"\xC2", kRuneError, 1},          // cut short
      {"\xC0\xA0", kRuneError, 1},      // overlong
      {"\xED\xA0\x80", kRuneError, 1},  // a surrogate
      {"\xFF", kRuneError, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    const auto got = DecodeRune(c.in, 0);
    EXPECT_EQ(got.rune, c.rune);
    EXPECT_EQ(got.size, c.size);
  }
}

}  // namespace
}  // namespace base::unicode
