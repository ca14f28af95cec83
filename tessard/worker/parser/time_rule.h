#pragma once

// The event time of a parsed message. A device's clock may run ahead; a time more than 300 s
// past now is replaced by now and reported.
//
//   payload "time"                  T (ms)                    F (the future time, s)
//   absent                          created × 1000            0   note kGenerated
//   a number d > now + 300          now × 1000                trunc(d)
//   a number d <= now + 300         trunc(d) × 1000           0
//   anything else (null included)   created × 1000            0   note kFallback
//
// now and created are whole Unix seconds; the comparison is made in doubles. Every
// conversion and product saturates at the 64-bit range (a "time" of 1e300 gives F = 2^63-1).
//
// A pure function.

#include <cstdint>

#include "base/json/record.h"

namespace tessard::worker::parser {

struct EventTime {
  enum class Note { kNone, kGenerated, kFallback };
  int64_t T = 0;  // milliseconds, the meta "time"
  int64_t F = 0;  // seconds, above 0 only for a time from the future
  Note note = Note::kNone;
};

// `payload` is the message object (or null).
[[nodiscard]] EventTime timeRule(const base::json::Value& payload, int64_t now, int64_t created);

}  // namespace tessard::worker::parser
