/*
 * Frames a message job: the id from the arguments, the row looked up, an early end when it is
 * gone, the state mark, then the handler, whose status becomes the job's.
 */
#include "tessard/worker/common/faktory_worker_service.h"

#include "base/log.h"

namespace tessard::worker {

base::Error ErrorWorkerArgument::Error() const {
  return base::Errorf("argument {} expected type {}", name, expected);
}

base::Result<std::string> messageIdArgument(const faktory::JobContext& ctx,
                                            const nlohmann::json& args) {
  // Only a non-empty array whose first element is a string passes; any further arguments are
  // ignored.
  if (args.is_array() && !args.empty() && args[0].is_string()) return args[0].get<std::string>();
  base::log::Logger().Debug("Faktory ID {}, job id {}", ctx.jid(), "");
  return base::Fail(ErrorWorkerArgument{"jobId", "string"}.Error());
}

base::Result<std::optional<dbo::Message>> findMessageOrHandled(db::IMessageStorage& store,
                                                               std::string_view id) {
  auto row = store.FindById(id);
  if (row) return std::optional<dbo::Message>(std::move(*row));
  base::log::Logger().Error("Could not find a message for {}. {}", id, row.error());
  // Not found means the message was already handled, so the job ends without error; any other
  // error is passed on so the job fails and is run again.
  if (!row.error().Is(db::ErrorMessageNotFound)) return base::Fail(row.error());
  base::log::Logger().Warn("Message was nil, already handled for job [{}]", id);
  return std::optional<dbo::Message>();
}

base::Status runMessageJob(const faktory::JobContext& ctx, const nlohmann::json& args,
                           db::IMessageStorage& store, dbo::MessageState state,
                           const MessageHandler& handle) {
  auto id = messageIdArgument(ctx, args);
  if (!id) return base::Fail(id.error());
  auto found = findMessageOrHandled(store, *id);
  if (!found) return base::Fail(found.error());
  // A handled message returns before ChangeState, so its state is left untouched.
  if (!*found) return base::Ok();
  (void)store.ChangeState(*id, state);
  // The handler gets the row as it was read before the mark.
  return handle(*id, **found);
}

}  // namespace tessard::worker
