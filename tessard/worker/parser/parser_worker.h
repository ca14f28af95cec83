#pragma once

// ParserWorker: the job "ParseNBIoTMessage" for a stored message whose payload is a JSON
// object (plain, or decrypted by the decryption job). It turns the payload into the message
// the forwarder posts to the platform:
//
//   1-3   the prologue; the row to state 6; "<id> - Parse message <created>"
//   4     the device is looked up, and created and registered when the platform does not
//         know it (on every run of the job)
//   5-7   the device's definition, its program parsed, the payload read (an object or null)
//   8-10  the jq input {"meta":{"serial","time"},"msg":payload}, "time" by the time rule
//         (time_rule.h); a time from the future goes to the device's activity log
//   11    a compile error of the program, kept from step 6, fails the job
//   12    the program runs; the first output that is an object, with its alarm flags set
//         (alarm/alarm_parser.h), writes as JSON (keys ascending) and is accepted by Ready
//         is stored (state 8)
// Every failure leaves the row in state 6 and fails the job, so the job server runs it again.
// FAIL messages: "failed retrieve from quarn: <cause>", the fixed errors of
// faktory_worker_service.h, "failed compile jq: <messages>", and "failed parse message"
// (no output stored, a jq error, or ": <why>" for an output of the wrong shape).
//
// Log lines from step 3 on carry "serial", except the time rule's two info lines and
// "Event time was in the future". With the debug level on, the jq input is also written to
// standard output as "Data [<json>]".
//
// The program is compiled and run in a jq runner process (jq/isolated/runner_pool.h), each
// runner with its cache of compiled programs: the definition is fetched on every run, so a
// changed program takes effect at once, but one text is compiled once per runner. A
// definition that takes its runner down (stack, memory bound, crash) fails its own job with
// "failed parse message: jq program ended: <how>", and the worker's shutdown ends a run that
// is still going.
//
// Thread-safety: one record serves every job thread at once; it keeps no state of its own.
// The services, the clock and the runner pool must outlive it.

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "faktory/job_context.h"
#include "tessard/worker/common/faktory_worker_service.h"
#include "tessard/worker/jq/isolated/runner_pool.h"

namespace tessard::worker {

struct ParserWorker {
  FaktoryWorkerService services;
  const base::Clock& clock = base::SystemClock();  // "now" of the time rule
  jq::RunnerPool& runners = jq::RunnerPool::Process();

  [[nodiscard]] base::Status Consume(faktory::JobContext& ctx, const nlohmann::json& args) const;
};

}  // namespace tessard::worker
