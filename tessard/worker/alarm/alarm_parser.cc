/*
 * Reads a bit word from a device payload and writes one boolean per matching element into a jq
 * update value. Parse checks the word's field, truncates it to int64 and calls setAlarm once per
 * bit entry; setAlarm takes the named list out of update, edits its libjq array and puts it back.
 * The first value of the wrong shape ends the work with an error prefixed "bitmask: ".
 */
#include "tessard/worker/alarm/alarm_parser.h"

#include <fmt/format.h>

#include <cmath>

namespace tessard::worker::alarm {
namespace {

// 2^63: doubles at or above it, or below -2^63, have no int64.
constexpr double kTwo63 = 9223372036854775808.0;

// Rejects NaN, infinities and anything outside [-2^63, 2^63); -2^63 itself passes, since its cast
// is defined.
std::optional<int64_t> wholeInt64(double d) {
  if (!std::isfinite(d) || d >= kTwo63 || d < -kTwo63) return std::nullopt;
  return static_cast<int64_t>(d);
}

base::Error shapeError(std::string_view what) { return base::Errorf("bitmask: {}", what); }

}  // namespace

base::Result<int64_t> alarmParser::Parse(const base::json::Value& payload,
                                         jq::Value& update) const {
  // No bitmask, a payload that is not an object, or a missing field all give word 0 without
  // looking at update.
  if (!bitmask) return 0;
  if (!payload.is_object()) return 0;
  const auto found = payload.find(bitmask->Field);
  if (found == payload.end()) return 0;
  if (!found->is_number()) {
    return base::Fail(shapeError(fmt::format("'{}' is not a number", bitmask->Field)));
  }
  // Payload numbers are doubles, as the device's JSON is read everywhere else.
  const auto word = wholeInt64(std::trunc(found->get<double>()));
  // After truncation toward zero, 12.9 is 12 and -0.5 is 0; only values at or past the int64 bound
  // fail here, such as 1e300 or 2^63.
  if (!word) {
    return base::Fail(shapeError(fmt::format("'{}' is out of range", bitmask->Field)));
  }
  // With no bit entries the word is returned and update is never checked, even when it is not an
  // object.
  for (const dto::BitMaskField& bit : bitmask->Bits) {
    if (auto s = setAlarm(update, bit.Update, *word, bit.Id, bit.Shift); !s) {
      return base::Fail(s.error());
    }
  }
  return *word;
}

base::Status alarmParser::setAlarm(jq::Value& update, const std::string& list, int64_t word,
                                   int64_t id, int64_t shift) const {
  if (!update.isObject()) return base::Fail(shapeError("'update' is not an object"));
  if (!update.has(list)) return base::Ok();
  jq::Value elements = update.get(list);
  if (elements.kind() != JV_KIND_ARRAY) {
    return base::Fail(shapeError(fmt::format("'update.{}' is not a list", list)));
  }
  // Taken out of `update` so that libjq changes the list in place rather than copying it.
  update.set(list, jq::Value());
  // The list was taken out of update just before, so items holds its array alone and jv_array_set
  // can change it without copying.
  jv items = elements.release();
  const int n = jv_array_length(jv_copy(items));
  base::Status outcome = base::Ok();
  for (int i = 0; i < n && outcome; ++i) {
    jq::Value element(jv_array_get(jv_copy(items), i));
    if (!element.isObject()) {
      outcome = base::Fail(shapeError(fmt::format("'update.{}[{}]' is not an object", list, i)));
      break;
    }
    const jq::Value elementId = element.get("id");
    const std::optional<int64_t> whole =
        elementId.kind() == JV_KIND_NUMBER && std::trunc(elementId.number()) == elementId.number()
            ? wholeInt64(elementId.number())
            : std::nullopt;
    if (!whole) {
      outcome =
          base::Fail(shapeError(fmt::format("'update.{}[{}].id' is not an integer", list, i)));
      break;
    }
    // Elements of other ids stay as they are; every element with the id is flagged, duplicates
    // included.
    if (*whole != id) continue;
    // The shift is checked only once an element matches, so a negative shift whose id matches
    // nothing is not an error.
    if (shift < 0) {
      outcome = base::Fail(shapeError(fmt::format("shift {} is negative", shift)));
      break;
    }
    // A shift of 64 or more keeps the sign bit, as 63 does; shifting by 64 is undefined in C++.
    const bool flag = ((word >> (shift > 63 ? 63 : shift)) & 1) == 1;
    // Any member of the property's name is overwritten. For word 12 (binary 1100), shifts 2 and 3
    // give true and 0 and 1 false; for -1 every shift gives true.
    element.set(property, jq::Value(jv_bool(flag)));
    items = jv_array_set(items, i, element.release());
  }
  // The list goes back into update even after an error, with the elements before the bad one
  // already flagged.
  update.set(list, jq::Value(items));
  return outcome;
}

alarmParser digitalInputParser(const dto::BitMask& bitmask) {
  return {.property = "status", .bitmask = bitmask.Digital};
}

alarmParser analogueAlarmParser(const dto::BitMask& bitmask) {
  return {.property = "alert", .bitmask = bitmask.Analogue};
}

}  // namespace tessard::worker::alarm
