/*
 * Checks otaTopic's format, and isTopicLevel on plain ids, the empty string, a separator,
 * wildcards and an embedded NUL.
 */
#include "tessard/common/mqtt_publish.h"

#include <gtest/gtest.h>

namespace tessard::common {
namespace {

// The NUL case needs the explicit length 2, because a string_view built from the literal alone
// would end before the NUL.
TEST(OtaTopic, AEuidStandsAsOneTopicLevelOrNotAtAll) {
  EXPECT_EQ(otaTopic("863266050581563"), "iot/down/863266050581563/ota");
  struct Case {
    std::string_view euid;
    bool level;
  } cases[] = {
      {"863266050581563", true},
      {"E1", true},
      {"a b", true},
      {"", false},
      {"a/b", false},
      {"+", false},
      {"E#1", false},
      {"#", false},
      {std::string_view("E\0", 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.euid));
    EXPECT_EQ(isTopicLevel(c.euid), c.level);
  }
}

}  // namespace
}  // namespace tessard::common
