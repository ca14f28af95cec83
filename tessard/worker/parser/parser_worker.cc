#include "tessard/worker/parser/parser_worker.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "base/log.h"
#include "base/stdout_lines.h"
#include "base/time_text.h"
#include "tessard/quarn/definition_service.h"
#include "tessard/worker/common/push_job.h"
#include "tessard/worker/parser/message_transform.h"
#include "tessard/worker/parser/time_rule.h"

namespace tessard::worker {
namespace {

int64_t unixSeconds(const std::optional<base::TimePoint>& t) {
  if (!t) return 0;
  return std::chrono::floor<std::chrono::seconds>(*t).time_since_epoch().count();
}

std::string createdText(const std::optional<base::TimePoint>& t) {
  return t ? base::FormatDisplay(base::InZone(*t, base::Zone::Local())) : std::string();
}

// The live row, marked parsing: the device made known to the platform, the type's
// definition run over the payload, and the first output stored.
base::Status parseMessage(const ParserWorker& worker, const std::string& id,
                          const dbo::Message& row) {
  const FaktoryWorkerService& services = worker.services;
  db::IMessageStorage& store = services.messageService;
  const auto log = base::log::Logger().With({base::log::Str("serial", row.Serial)});
  log.Info("{} - Parse message {}", id, createdText(row.CreatedAt));

  const quarn::IQuarnService& platform = services.quarnService;
  auto exists = platform.DeviceExists(row.Serial);
  if (!exists) {
    log.Error("Failed to retrieve device from Quarn.");
    return base::Fail("failed retrieve from quarn", exists.error());
  }
  if (!*exists) {
    auto created = platform.Create(row.Serial);
    if (!created || !*created) {
      log.Error("Failed to create device.");
      return base::Fail(ErrorFailedCreate);
    }
    (void)platform.RegisteredDevice(**created);
  }

  if (services.definitionService == nullptr) {
    log.Error("Error retrieving definition for job. [no definition service]");
    return base::Fail(ErrorRetrieveDefinition);
  }
  auto definition = services.definitionService->GetDefinition(row.Serial, row.Type);
  if (!definition) {
    log.Error("Error retrieving definition for job. [{}]", definition.error());
    return base::Fail(ErrorRetrieveDefinition);
  }
  auto program = worker.programs.Get(definition->Data);
  if (program.kind == jq::CompileKind::kParseError) {
    log.Error("Failed to parse definition file. [{}]", program.messages);
    return base::Fail(ErrorParseDefinition);
  }

  auto payload = readJsonObjectPayload(row.MessageReceived);
  if (!payload) {
    log.Error("Failed to parse payload JSON: | {} | - [{}]", row.MessageReceived, payload.error());
    return base::Fail(ErrorUnmarshalMessage);
  }

  const int64_t now = worker.clock.NowSeconds();
  const parser::EventTime time = parser::timeRule(*payload, now, unixSeconds(row.CreatedAt));
  if (time.note == parser::EventTime::Note::kGenerated) {
    base::log::Logger().Info("Generating timestamp");
  } else if (time.note == parser::EventTime::Note::kFallback) {
    base::log::Logger().Info("Fallback to generating timestamp");
  }

  jq::Value input = jqInput(*payload, row.Serial, time.T);
  if (auto finite = jq::CheckFinite(input); !finite) {
    log.Error("Failed to marshal device data. [{}]", finite.error());
    return base::Fail(ErrorMarshalMessage);
  }
  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::PrintLine("Data [{}]", jq::DumpSorted(input).value_or(""));
  }

  if (time.F > 0) {
    base::log::Logger().Error("Event time was in the future");
    (void)platform.LogActivityLogDevice(
        row.Serial, dto::ActivityLog{.Code = "device.future.message",
                                     .Meta = fmt::format(R"({{"time":{}}})", time.F)});
  }

  if (program.kind == jq::CompileKind::kCompileError) {
    return base::Fail("failed compile jq", base::Error(program.messages));
  }

  return storeFirstOutput(program.lease->state(), std::move(input), *payload, definition->Meta,
                          log, [&](const std::string& text) { return store.Ready(id, text); });
}

}  // namespace

base::Status ParserWorker::Consume(faktory::JobContext& ctx, const nlohmann::json& args) const {
  return runMessageJob(ctx, args, services.messageService, dbo::MessageStateParsing,
                       [&](const std::string& id, const dbo::Message& row) {
                         return parseMessage(*this, id, row);
                       });
}

}  // namespace tessard::worker
