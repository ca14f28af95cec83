#pragma once

// What one device connection of mode "ota" may cost (ConnectionServer): how many may be open
// at once, how long a request head may take to arrive whole, and how long an answer may be
// stalled without a byte moving.

#include <chrono>
#include <cstddef>

namespace tessard::ota {

struct ConnectionLimits {
  std::size_t maxConnections = 10'000;
  std::chrono::milliseconds headDeadline{60'000};
  std::chrono::milliseconds stallLimit{60'000};
};

}  // namespace tessard::ota
