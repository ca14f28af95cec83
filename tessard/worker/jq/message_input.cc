/*
 * Builds the jq input object for one device message, and checks beforehand that a parsed payload
 * holds only finite numbers by walking its arrays and objects.
 */
#include "tessard/worker/jq/message_input.h"

#include <cmath>
#include <string>

namespace tessard::worker::jq {

Value MessageInput(const base::json::Value& payload, std::string_view serial, int64_t time) {
  Value meta(jv_object());
  meta.set("serial", String(serial));
  // The time goes in as decimal text, so 42 becomes "42" rather than a jq number.
  meta.set("time", String(std::to_string(time)));
  Value input(jv_object());
  input.set("meta", std::move(meta));
  input.set("msg", FromJson(payload));
  return input;
}

base::Status CheckFinitePayload(const base::json::Value& payload) {
  if (payload.is_number_float()) {
    const double d = payload.get<double>();
    if (std::isnan(d)) return base::Fail(base::Error("json: unsupported value: NaN"));
    if (std::isinf(d)) {
      return base::Fail(
          base::Error(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
    }
    return base::Ok();
  }
  if (payload.is_array() || payload.is_object()) {
    for (const auto& item : payload) {
      // The walk is depth-first and returns the first failure it finds, so items after a bad one
      // are never checked.
      if (auto s = CheckFinitePayload(item); !s) return s;
    }
  }
  return base::Ok();
}

}  // namespace tessard::worker::jq
