/*
 * Checks ParseUplinkTopic against a table of topics. Fewer than four elements give none. Empty
 * elements from doubled or trailing slashes come back as empty strings. Elements past the fifth
 * are dropped, and the first two elements are not checked.
 */
#include "tessard/receiver/topic.h"

#include <gtest/gtest.h>

namespace tessard::receiver {
namespace {

TEST(TessardIntake, TopicGivesDeviceTypeSerialAndMessageType) {
  struct Case {
    std::string_view topic;
    std::optional<UplinkTopic> parts;
  } cases[] = {
      {"iot/up/sensor", std::nullopt},
      {"iot/up", std::nullopt},
      {"", std::nullopt},
      {"iot/up/sensor/12345", UplinkTopic{"sensor", "12345", ""}},
      {"iot/up/sensor/12345/", UplinkTopic{"sensor", "12345", ""}},
      {"iot/up/sensor/12345/version", UplinkTopic{"sensor", "12345", "version"}},
      {"iot/up/sensor/12345/version/extra", UplinkTopic{"sensor", "12345", "version"}},
      {"iot/up//", UplinkTopic{"", "", ""}},
      {"other/prefix/a/b", UplinkTopic{"a", "b", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    EXPECT_EQ(ParseUplinkTopic(c.topic), c.parts);
  }
}

}  // namespace
}  // namespace tessard::receiver
