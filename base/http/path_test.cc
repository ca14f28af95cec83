/*
 * Checks PathSegmentEscape case by case against expected texts, both for plain byte escaping and
 * for segments made only of dots.
 */
#include "base/http/path.h"

#include <gtest/gtest.h>

namespace base::http {
namespace {

// The last case shows that escaped text is escaped again: "%2E%2E" holds more than dots, so each
// "%" becomes "%25", giving "%252E%252E".
TEST(PathSegmentEscape, KeepsOnlyUnreservedBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a-Z_0.~", "a-Z_0.~"},
      {"a b/c?d#\xC3\xA9", "a%20b%2Fc%3Fd%23%C3%A9"},
      {"50%+&=;:@!$'()*,", "50%25%2B%26%3D%3B%3A%40%21%24%27%28%29%2A%2C"},
      {std::string("a\0b\n", 4), "a%00b%0A"},
      {"\xFF\x80", "%FF%80"},
      {"%2E%2E", "%252E%252E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathSegmentEscape(c.in), c.want);
  }
}

TEST(PathSegmentEscape, DotOnlySegmentsCannotClimbThePath) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "%2E%2E%2E"},
      // A dot beside anything else is no path step and stays as it is.
      {"..a", "..a"},
      {"a..", "a.."},
      {"../x", "..%2Fx"},
      {". .", ".%20."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathSegmentEscape(c.in), c.want);
  }
}

}  // namespace
}  // namespace base::http
