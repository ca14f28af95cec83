#pragma once

// What every job handler of mode "worker" shares: the three process-wide services, the
// argument error, the fixed error values, and the frame of the message jobs.
//
//   base::Status DecryptorWorker::Consume(faktory::JobContext& ctx, const nlohmann::json& args) {
//     return runMessageJob(ctx, args, services.messageService, dbo::MessageStateDecrypting,
//                          [&](const std::string& id, const dbo::Message& row) { ... });
//
// A handler's error goes to the job server as its FAIL message, text unchanged: the values
// below are returned unwrapped; wrapped errors read "<context>: <cause>".
//
// Thread-safety: handlers run on up to ten threads at once and share the services, which
// are safe for concurrent use; nothing here keeps state.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "faktory/job_context.h"
#include "tessard/db/message_storage.h"
#include "tessard/dbo/message.h"
#include "tessard/quarn/quarn_service.h"

namespace tessard::definition {
class DefinitionService;
}

namespace tessard::worker {

// Built once at start-up; every handler record is this record, or embeds it.
struct FaktoryWorkerService {
  const quarn::IQuarnService& quarnService;
  // The devices' definitions, for the parse job; none where no handler needs them.
  const definition::DefinitionService* definitionService = nullptr;
  db::IMessageStorage& messageService;
};

// A job argument of the wrong kind: "argument <name> expected type <expected>".
struct ErrorWorkerArgument {
  std::string name;
  std::string expected;
  [[nodiscard]] base::Error Error() const;
};

inline const base::Error ErrorJobNotFound("job not found");
inline const base::Error ErrorFailedCreate("failed create device");
inline const base::Error ErrorRetrieveDefinition("failed retrieve definition");
inline const base::Error ErrorParseDefinition("failed parse definition");
inline const base::Error ErrorUnmarshalMessage("failed unmarshal message");
inline const base::Error ErrorMarshalMessage("failed marshal message");

// The message id, the job's first argument, which must be a JSON string. Otherwise the
// debug line "Faktory ID <jid>, job id " and ErrorWorkerArgument{"jobId", "string"}.
[[nodiscard]] base::Result<std::string> messageIdArgument(const faktory::JobContext& ctx,
                                                          const nlohmann::json& args);

// The prologue's look-up for the decryption and parse jobs. The live row; none (after the
// warning "Message was nil, already handled for job [<id>]") when it was completed or
// removed, so the job ends without error; any other look-up error is returned so that the
// job fails and the job server runs it again once the database is back. Every look-up
// error is logged "Could not find a message for <id>. <error>".
[[nodiscard]] base::Result<std::optional<dbo::Message>> findMessageOrHandled(
    db::IMessageStorage& store, std::string_view id);

// The decryption and parse jobs around their own work: the message id and its live row
// (both steps above), the row marked `state` (the mark's result is not looked at), then
// `handle`, whose status is the job's. A message already handled ends the job without
// error before the mark; an error of the steps fails the job (ErrorWorkerArgument, or the
// database's, so that the job server runs it again).
using MessageHandler = std::function<base::Status(const std::string& id, const dbo::Message& row)>;
[[nodiscard]] base::Status runMessageJob(const faktory::JobContext& ctx,
                                         const nlohmann::json& args, db::IMessageStorage& store,
                                         dbo::MessageState state, const MessageHandler& handle);

}  // namespace tessard::worker
