#pragma once

// Host data to script values, for globals and host function results: nothing is
// undefined, text a string, integers int, floating point float, an error an error value
// wrapping its text, lists and string-keyed maps arrays and maps. Host object kinds are
// passed as they are (Value::Obj).

#include <chrono>
#include <concepts>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time_text.h"
#include "tengo/objects.h"

namespace tengo {

[[nodiscard]] inline Value ToValue(std::nullptr_t) { return Value(); }
[[nodiscard]] inline Value ToValue(std::string_view s) { return NewString(s); }
[[nodiscard]] inline Value ToValue(const char* s) { return NewString(s); }
[[nodiscard]] inline Value ToValue(bool b) { return Value::Bool(b); }
template <std::integral T>
  requires(!std::same_as<T, bool>)
[[nodiscard]] Value ToValue(T v) {
  return Value::Int(static_cast<int64_t>(v));
}
[[nodiscard]] inline Value ToValue(double v) { return Value::Float(v); }
[[nodiscard]] inline Value ToValue(const base::Error& e) { return New<ErrorObj>(NewString(e.Text())); }
[[nodiscard]] inline Value ToValue(std::vector<Value> items) { return New<ArrayObj>(std::move(items)); }
[[nodiscard]] inline Value ToValue(const std::map<std::string, Value>& m) {
  ValueMap items;
  for (const auto& [k, v] : m) items.Set(k, v);
  return New<MapObj>(std::move(items));
}
[[nodiscard]] inline Value BytesValue(std::string bytes) { return New<BytesObj>(std::move(bytes)); }
// An instant shown in UTC.
[[nodiscard]] inline Value TimeValueOf(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  int64_t ns = t.time_since_epoch().count();
  TimeValue v;
  v.sec = ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0);
  v.nsec = static_cast<int32_t>(ns - v.sec * 1000000000);
  return New<TimeObj>(std::move(v));
}
// An instant (Unix seconds and nanoseconds, any of Go's years, year 1 included) shown at a
// fixed offset east of UTC with the abbreviation `abbrev` ("" for a zone known only by its
// offset, which then prints the offset again: "2021-03-04 06:06:07 +0100 +0100"). Its
// location is the fixed zone of that name; "UTC" at offset 0 is UTC itself. `nsec` is taken
// modulo a second into `sec`.
[[nodiscard]] Value TimeValueOf(int64_t sec, int64_t nsec, int32_t offset, std::string abbrev);
// The same from base's zoned time.
[[nodiscard]] Value TimeValueOf(const base::ZonedTime& t);

}  // namespace tengo
