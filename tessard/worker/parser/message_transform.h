#pragma once

// The parse job's engine, apart from the job's look-ups: the jq input of a message, and the
// run of the program over it until one output is stored.
//
//   jq::Value input = jqInput(payload, serial, time.T);
//   return storeFirstOutput(state, std::move(input), payload, definition.Meta, log,
//                           [&](const std::string& json) { return store.Ready(id, json); });
//
// storeFirstOutput takes the outputs in order: the end, or a jq error ("JQ parsed an error.
// [<message>]"), fails with "failed parse message"; an output that is not an object fails
// with "failed parse message: jq output is not an object"; an object has its alarm flags
// set when it has "update" and there is metadata ("No meta device definition found" for
// every output when there is none; a shape error fails with "failed parse message:
// bitmask: ..."); one that does not write as JSON ("Failed to marshal JSON. <why>") or that
// `store` refuses gives way to the next.
//
// Plain functions; the state belongs to the calling thread for the run.

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json/record.h"
#include "base/log.h"
#include "tessard/quarn/definition_service.h"
#include "tessard/worker/jq/program.h"
#include "tessard/worker/jq/value.h"

namespace tessard::worker {

// {"meta": {"serial": serial, "time": time as text}, "msg": payload}.
[[nodiscard]] jq::Value jqInput(const base::json::Value& payload, const std::string& serial,
                                int64_t time);

[[nodiscard]] base::Status storeFirstOutput(
    jq::State& state, jq::Value input, const base::json::Value& payload,
    const std::optional<definition::DeviceMeta>& meta, const base::log::Logger& log,
    const std::function<bool(const std::string& json)>& store);

}  // namespace tessard::worker
