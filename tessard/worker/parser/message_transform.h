#pragma once

// The parse job's engine, apart from the job's look-ups: the jq input of a message, and the
// run of the program over it until one output is stored.
//
//   return storeFirstOutput(session steps, definition.Meta.has_value(), log,
//                           [&](const std::string& json) { return store.Ready(id, json); });
//
// A run's steps come from a jq runner process (jq/isolated, as the job runs them) or from a
// run in this process (stepsOf, the benchmark's baseline); either way each output was made
// ready where it ran (alarm/ready_output.h). storeFirstOutput takes them in order: the end,
// or a jq error ("JQ parsed an error. [<message>]"), fails with "failed parse message"; a
// runner that ended fails with "failed parse message: jq program ended: <how>"; an output
// that is not an object fails with "failed parse message: jq output is not an object"; a
// shape error of the bitmask fails with "failed parse message: bitmask: ..."; without
// metadata every output logs "No meta device definition found"; the debug lines "Digital
// alarms: <word>" and "Analogue alarms: <word>" follow flags that were set; one that does
// not write as JSON ("Failed to marshal JSON. <why>") or that `store` refuses gives way to
// the next.
//
// Plain functions; a run and its steps belong to the calling thread.

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json/record.h"
#include "base/log.h"
#include "tessard/quarn/definition_service.h"
#include "tessard/worker/alarm/ready_output.h"
#include "tessard/worker/jq/isolated/runner_pool.h"
#include "tessard/worker/jq/program.h"
#include "tessard/worker/jq/value.h"

namespace tessard::worker {

// "failed parse message": what every failure of the parse job's run is wrapped in.
[[nodiscard]] const base::Error& FailedParseMessage();

// The steps of `run` (in this process): each output made ready with `bitmask` (null: the
// definition has no metadata). The run, the payload and the bitmask must outlive the steps.
[[nodiscard]] std::function<jq::Step()> stepsOf(jq::Run& run, const base::json::Value& payload,
                                                const dto::BitMask* bitmask);

[[nodiscard]] base::Status storeFirstOutput(
    const std::function<jq::Step()>& next, bool hasMeta, const base::log::Logger& log,
    const std::function<bool(const std::string& json)>& store);

}  // namespace tessard::worker
