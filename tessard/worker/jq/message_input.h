#pragma once

// The jq input of a device message, made where the program runs (in a jq runner, or in the
// worker for the benchmark's baseline):
//
//   jq::Value input = jq::MessageInput(payload, serial, time.T);
//   // {"meta": {"serial": serial, "time": time as text}, "msg": payload}
//
// and the check the parse job makes before it: every number of the payload finite, as a
// JSON writer needs ("json: unsupported value: +Inf", "-Inf" or "NaN" otherwise).
//
// Plain functions, safe from any thread.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "tessard/worker/jq/value.h"

namespace tessard::worker::jq {

[[nodiscard]] Value MessageInput(const base::json::Value& payload, std::string_view serial,
                                 int64_t time);

[[nodiscard]] base::Status CheckFinitePayload(const base::json::Value& payload);

}  // namespace tessard::worker::jq
