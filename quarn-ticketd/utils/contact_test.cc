#include "quarn-ticketd/utils/contact.h"

#include <gtest/gtest.h>

namespace quarn_ticketd::utils {
namespace {

TEST(SanatizeCell, KeepsLettersAndDigitsOnly) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"+27 (82) 555-0101", "27825550101"},
      {"082 555 0101", "0825550101"},
      {"ext12a", "ext12a"},
      {"", ""},
      {"\xc3\xa9+-()", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SanatizeCell(c.in), c.want);
  }
}

TEST(UnknownEmail, CleanedNamesInLowerCaseAtTheDomain) {
  EXPECT_EQ(clean(" a, b ,c"), "abc");
  EXPECT_EQ(UnknownEmail("Mary Ann", "van der Berg, Jr", "unknown.invalid"),
            "maryann_vanderbergjr@unknown.invalid");
  EXPECT_EQ(UnknownEmail("", "", "Example.ORG"), "_@example.org");
}

}  // namespace
}  // namespace quarn_ticketd::utils
