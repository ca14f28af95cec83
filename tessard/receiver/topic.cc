/*
 * Splits the topic at every "/" and takes its third, fourth and, when present, fifth elements as
 * an UplinkTopic.
 */
#include "tessard/receiver/topic.h"

#include <vector>

namespace tessard::receiver {

std::optional<UplinkTopic> ParseUplinkTopic(std::string_view topic) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = topic.find('/', start);
    // A slash with nothing after it still adds an element, so "iot/up/sensor/12345/" gives five
    // elements, the last one empty.
    parts.push_back(topic.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                        : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 4) return std::nullopt;
  return UplinkTopic{std::string(parts[2]), std::string(parts[3]),
                     parts.size() > 4 ? std::string(parts[4]) : std::string()};
}

}  // namespace tessard::receiver
