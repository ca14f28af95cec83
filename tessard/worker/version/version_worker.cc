/*
 * Handles a version-report job. It finds the row and moves it to parsing, reads the payload
 * strictly as a version report, and passes the report to the platform's version check. Only after
 * that succeeds is the row completed, so it is never forwarded.
 */
#include "tessard/worker/version/version_worker.h"

#include "base/json/read.h"
#include "base/log.h"
#include "tessard/dto/device.h"

namespace tessard::worker {

base::Status VersionWorker::Consume(faktory::JobContext& ctx, const nlohmann::json& args) const {
  auto id = messageIdArgument(ctx, args);
  if (!id) return base::Fail(id.error());
  db::IMessageStorage& store = services.messageService;
  auto row = store.FindById(*id);
  if (!row) {
    base::log::Logger().Error("Could not find a job for JobId={}. {}", *id, row.error());
    return base::Fail(ErrorJobNotFound);
  }

  (void)store.ChangeState(*id, dbo::MessageStateParsing);
  // The state change's result is not checked. A payload that is not a report fails without
  // completing, which leaves the row at the parsing state.
  auto report = base::json::Read<dto::VersionInfo>(row->MessageReceived);
  if (!report) {
    base::log::Logger().Error("Could not read version information from message [{}]. {}", *id,
                              report.error());
    return base::Fail(ErrorUnmarshalVersion);
  }
  // The completion's own result is not checked, so the job succeeds once the platform call does.
  if (auto sent = services.quarnService.CheckDeviceVersion(row->Serial, *report); !sent) {
    return base::Fail("failed update device version", sent.error());
  }
  (void)store.Completed(*id);
  return base::Ok();
}

}  // namespace tessard::worker
