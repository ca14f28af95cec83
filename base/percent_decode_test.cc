/*
 * Covers plus handling in both forms, hex digits in either case, NUL and high bytes from escapes,
 * empty input, and truncated or non-hex escapes.
 */
#include "base/percent_decode.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(PercentDecode, DecodesEscapesAndPlusOnlyWhereAsked) {
  struct Case {
    std::string_view text;
    PercentForm form;
    std::optional<std::string> want;
  } cases[] = {
      {"a%2Fb", PercentForm::kPath, "a/b"},
      {"a+b%2b", PercentForm::kPath, "a+b+"},
      {"a+b%2B", PercentForm::kPlusIsBlank, "a b+"},
      {"%00%ff", PercentForm::kPath, std::string("\0\xff", 2)},
      {"", PercentForm::kPath, ""},
      {"%", PercentForm::kPath, std::nullopt},
      {"%4", PercentForm::kPlusIsBlank, std::nullopt},
      {"%zz", PercentForm::kPath, std::nullopt},
  };
  // "%2b" and "%2B" both decode to a plus, regardless of the form.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(PercentDecode(c.text, c.form), c.want);
  }
}

}  // namespace
}  // namespace base
