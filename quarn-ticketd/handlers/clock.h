#pragma once

// The present time and the handlers' short waits, injected so that tests stand on exact
// seconds (the 86400 s cache rule, the end of a schedule) and skip the 250 ms and 100 ms
// waits.
//
// Implementations are called from the main thread and every event-log worker at once and
// must be thread-safe; a Clock handed to a handler must outlive it.

#include <chrono>
#include <cstdint>

#include "base/parse.h"
#include "base/time_text.h"

namespace quarn_ticketd::handlers {

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual base::TimePoint Now() const = 0;
  // Blocks the calling thread only.
  virtual void Sleep(base::Duration duration) const = 0;

  // Now in Unix seconds, the fraction dropped.
  [[nodiscard]] int64_t NowSeconds() const;
};

// The system clock and real sleeps; one instance for the process, never destroyed.
[[nodiscard]] const Clock& SystemClock();

}  // namespace quarn_ticketd::handlers
