#pragma once

// Alarm flags from bitmasks. A device reports its digital inputs and its analogue alarms as
// bit words in its payload; the definition's bitmask says which payload key holds each word
// and which bit belongs to which element of the program's output. The parse job applies the
// digital parser (flag "status") and then the analogue one (flag "alert") to every output
// that has the key "update":
//
//   auto digital = digitalInputParser(meta.BitMask).Parse(payload, update);   // the word, or
//                                                                              // a shape error
// Parse, for a bitmask with field F: payload[F] truncated toward zero is the word v (a
// payload without F, or no bitmask: 0 and nothing changes); then for each bit entry, every
// element of update[entry.update] whose "id" equals entry.id gets the flag
// ((v >> min(shift, 63)) & 1) == 1, overwriting a member of that name.
//
// Data of the wrong shape is an error, raised only where a value is looked at: a word that
// is not a number or lies outside the 64-bit range, an "update" that is not an object, a
// named member that is not a list of objects, an element whose "id" is missing or not an
// integer (jq holds only doubles: finite, no fraction, in range), a negative shift. Texts
// read "bitmask: ...".
//
// Plain values; a parser may be used from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json/record.h"
#include "tessard/dto/bitmask.h"
#include "tessard/worker/jq/value.h"

namespace tessard::worker::alarm {

struct alarmParser {
  std::string property;  // the flag written into matched elements
  std::optional<dto::BitMaskProperty> bitmask;

  // The bit word (0 when nothing applies), after flagging `update` in place.
  [[nodiscard]] base::Result<int64_t> Parse(const base::json::Value& payload,
                                            jq::Value& update) const;
  // Flags the elements of update[list] whose "id" is `id` with bit `shift` of `word`.
  [[nodiscard]] base::Status setAlarm(jq::Value& update, const std::string& list, int64_t word,
                                      int64_t id, int64_t shift) const;
};

[[nodiscard]] alarmParser digitalInputParser(const dto::BitMask& bitmask);
[[nodiscard]] alarmParser analogueAlarmParser(const dto::BitMask& bitmask);

}  // namespace tessard::worker::alarm
