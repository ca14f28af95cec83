#include "tessard/worker/lrt_update.h"

#include "tessard/worker/lrt_common.h"

namespace tessard::worker {

base::Status ScheduleLinkUpdateWorker::Consume(faktory::JobContext&,
                                               const nlohmann::json& args) const {
  const quarn::IQuarnService& platform = services.quarnService;
  return runLinkJob(
      args, {.fetch =
                 [&](const ScheduleArguments& request, int64_t offset, int64_t limit) {
                   return platform.FindPendingOtaSchedulesBySchedule(request.id, offset, limit);
                 },
             .handle = [&](const ScheduleArguments& request, const LinkPage& page) -> base::Status {
               // The client sends nothing for an empty page.
               (void)platform.UpdateOtaScheduleLinks(page, request.userId);
               return base::Ok();
             },
             .complete =
                 [&](const ScheduleArguments& request) {
                   (void)platform.CompleteScheduleTask(request.id);
                 }});
}

}  // namespace tessard::worker
