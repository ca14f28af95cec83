/*
 * Runs the parse job for one message row through runMessageJob, which hands parseMessage the live
 * row. parseMessage makes sure the platform knows the device, fetches the device type's
 * definition, reads the payload and applies the time rule. It then sends program, bitmask and
 * payload to a jq runner in a single Start request. Outcomes are checked afterwards in the job's
 * step order, so the future-time activity report goes out before a compile error fails the job.
 * The first output that storeFirstOutput accepts is stored through the store's Ready. Consume
 * keeps no state and only reads the worker's services, clock and runner pool.
 */
#include "tessard/worker/parser/parser_worker.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/json/write.h"
#include "base/log.h"
#include "base/stdout_lines.h"
#include "base/time_text.h"
#include "tessard/quarn/definition_service.h"
#include "tessard/worker/common/push_job.h"
#include "tessard/worker/jq/message_input.h"
#include "tessard/worker/parser/message_transform.h"
#include "tessard/worker/parser/time_rule.h"

namespace tessard::worker {
namespace {

// Whole Unix seconds, rounded toward negative infinity by floor rather than truncated, so a
// pre-epoch time with a fraction lands one second lower. An absent time gives 0, which then
// becomes the time rule's creation second.
int64_t unixSeconds(const std::optional<base::TimePoint>& t) {
  if (!t) return 0;
  return std::chrono::floor<std::chrono::seconds>(*t).time_since_epoch().count();
}

// An absent creation time gives an empty text in the "Parse message" line.
std::string createdText(const std::optional<base::TimePoint>& t) {
  return t ? base::FormatDisplay(base::InZone(*t, base::Zone::Local())) : std::string();
}

// The live row, marked parsing: the device made known to the platform, the type's
// definition run over the payload, and the first output stored.
base::Status parseMessage(const ParserWorker& worker, const std::string& id,
                          const dbo::Message& row, const std::function<bool()>& stop) {
  const FaktoryWorkerService& services = worker.services;
  db::IMessageStorage& store = services.messageService;
  // Only lines logged through `log` carry the serial. The time-rule notes and the future-time line
  // below use the bare logger, so they have no serial.
  const auto log = base::log::Logger().With({base::log::Str("serial", row.Serial)});
  log.Info("{} - Parse message {}", id, createdText(row.CreatedAt));

  const quarn::IQuarnService& platform = services.quarnService;
  // DeviceExists yields either an error or a yes/no answer. Only the error case fails with its
  // cause attached, while "no" leads to creation.
  auto exists = platform.DeviceExists(row.Serial);
  if (!exists) {
    log.Error("Failed to retrieve device from Quarn.");
    return base::Fail("failed retrieve from quarn", exists.error());
  }
  if (!*exists) {
    // A missing or empty create result (a 500, or an answer without an id) fails with the fixed
    // create error. The registration call that follows has its result discarded, so it cannot fail
    // the job.
    auto created = platform.Create(row.Serial);
    if (!created || !*created) {
      log.Error("Failed to create device.");
      return base::Fail(ErrorFailedCreate);
    }
    (void)platform.RegisteredDevice(**created);
  }

  // With no definition service the job fails exactly as a failed fetch does, before any runner is
  // started.
  if (services.definitionService == nullptr) {
    log.Error("Error retrieving definition for job. [no definition service]");
    return base::Fail(ErrorRetrieveDefinition);
  }
  // The definition is fetched on every run, so a changed program applies to the next job.
  auto definition = services.definitionService->GetDefinition(row.Serial, row.Type);
  if (!definition) {
    log.Error("Error retrieving definition for job. [{}]", definition.error());
    return base::Fail(ErrorRetrieveDefinition);
  }
  // The payload is read before the program is compiled, so that the runner gets both in one
  // request and has begun the run when the compile outcome comes back; the log lines still
  // follow the job's steps.
  auto payload = readJsonObjectPayload(row.MessageReceived);
  std::optional<parser::EventTime> time;
  base::Status finite = base::Ok();
  if (payload) {
    // When the row has no creation time, `created` is 0 here.
    time = parser::timeRule(*payload, worker.clock.NowSeconds(), unixSeconds(row.CreatedAt));
    finite = jq::CheckFinitePayload(*payload);
  }
  // The payload text and time reach the runner only when both checks pass. Otherwise Start gets an
  // empty payload and time 0, and the failure is reported later in step order. Every use of `time`
  // in the request is guarded by `runs`.
  const bool runs = payload && finite;
  // The bitmask travels as JSON text. Without meta it is empty, and storeFirstOutput learns of the
  // missing meta through has_value below.
  const std::string bitmask =
      definition->Meta ? base::json::Write(definition->Meta->BitMask) : std::string();
  jq::Session program =
      worker.runners.Start({.program = definition->Data,
                            .bitmaskJson = bitmask,
                            .payloadJson = runs ? std::string_view(row.MessageReceived) : "",
                            .serial = row.Serial,
                            .time = runs ? time->T : 0,
                            // the activity log goes out before the run's output is awaited
                            .compiledFirst = runs && time->F > 0},
                           stop);
  // A failure of the runner itself, such as a process that ended on a signal or hit its memory
  // bound, fails with "failed parse message" and that cause.
  if (program.failure()) {
    return base::Fail(FailedParseMessage().Own(), base::Error(*program.failure()));
  }
  // A definition that does not parse is reported before the payload check, so a bad program wins
  // over a bad payload.
  if (program.kind() == jq::CompileKind::kParseError) {
    log.Error("Failed to parse definition file. [{}]", program.messages());
    return base::Fail(ErrorParseDefinition);
  }

  if (!payload) {
    log.Error("Failed to parse payload JSON: | {} | - [{}]", row.MessageReceived, payload.error());
    return base::Fail(ErrorUnmarshalMessage);
  }

  // This point is reached only with a parsed payload, so `time` is set. A payload that is not an
  // object still gets kGenerated from the rule.
  if (time->note == parser::EventTime::Note::kGenerated) {
    base::log::Logger().Info("Generating timestamp");
  } else if (time->note == parser::EventTime::Note::kFallback) {
    base::log::Logger().Info("Fallback to generating timestamp");
  }

  // This check comes after the timestamp notes, so those are logged even when the payload then
  // fails.
  if (!finite) {
    log.Error("Failed to marshal device data. [{}]", finite.error());
    return base::Fail(ErrorMarshalMessage);
  }
  // The jq input is rebuilt here only for printing, with sorted keys. A failed dump prints an
  // empty "Data []".
  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::PrintLine("Data [{}]",
                    jq::DumpSorted(jq::MessageInput(*payload, row.Serial, time->T)).value_or(""));
  }

  // F is above 0 only for a time more than 300 s past now. The report is made on every run, its
  // outcome is discarded, and it precedes the compile-error check.
  if (time->F > 0) {
    base::log::Logger().Error("Event time was in the future");
    (void)platform.LogActivityLogDevice(
        row.Serial, dto::ActivityLog{.Code = "device.future.message",
                                     .Meta = fmt::format(R"({{"time":{}}})", time->F)});
  }

  // A compile error, unlike a parse error, is returned with the runner's messages but not logged.
  if (program.kind() == jq::CompileKind::kCompileError) {
    return base::Fail("failed compile jq", base::Error(program.messages()));
  }

  // Outputs are pulled from the runner one at a time. storeFirstOutput decides which one Ready
  // stores, and the job ends there.
  return storeFirstOutput([&] { return program.Next(); }, definition->Meta.has_value(), log,
                          [&](const std::string& text) { return store.Ready(id, text); });
}

}  // namespace

// runMessageJob parses the job id argument, finds the row and moves it to the parsing state before
// calling parseMessage. The stop callback lets the job context end a run that is still going.
base::Status ParserWorker::Consume(faktory::JobContext& ctx, const nlohmann::json& args) const {
  return runMessageJob(ctx, args, services.messageService, dbo::MessageStateParsing,
                       [&](const std::string& id, const dbo::Message& row) {
                         return parseMessage(*this, id, row,
                                             [&ctx] { return ctx.stopRequested(); });
                       });
}

}  // namespace tessard::worker
