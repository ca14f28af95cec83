/*
 * Turns a Value into compact text with bad UTF-8 replaced, and supplies two helpers for write.h.
 */
#include "base/json/write.h"

#include <charconv>
#include <cmath>

namespace base::json {

std::string Dump(const Value& v) {
  return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

namespace detail {

ObjectItems& membersOf(Value& object) { return *object.get_ptr<Value::object_t*>(); }

Value floatValue(float f) {
  if (!std::isfinite(f)) return Value(static_cast<double>(f));
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, f);
  // to_chars without a precision gives the float's shortest text, and parsing that text as a
  // double keeps that decimal.
  double shortest = f;
  std::from_chars(text, written.ptr, shortest);
  return Value(shortest);
}

}  // namespace detail
}  // namespace base::json
