#pragma once

// The parts of a device uplink's topic: "iot/up/<device type>/<serial>[/<message type>]".
//
// Pure: safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tessard::receiver {

struct UplinkTopic {
  std::string deviceType;
  std::string serial;
  std::string messageType;  // empty when the topic has no fifth element

  bool operator==(const UplinkTopic&) const = default;
};

// The third, fourth and (when there is one) fifth "/"-separated element; later elements are
// ignored. None for a topic of fewer than four elements. The first two are not checked: the
// subscription "iot/up/#" decides what arrives.
[[nodiscard]] std::optional<UplinkTopic> ParseUplinkTopic(std::string_view topic);

}  // namespace tessard::receiver
