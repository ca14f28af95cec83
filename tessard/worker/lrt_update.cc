#include "tessard/worker/lrt_update.h"

#include "tessard/worker/lrt_common.h"

namespace tessard::worker {

base::Status ScheduleLinkUpdateWorker::Consume(faktory::JobContext&,
                                               const nlohmann::json& args) const {
  auto request = parse(args);
  if (!request) return base::Fail(request.error());
  const quarn::IQuarnService& platform = services.quarnService;
  auto walked = walkPages(
      [&](int64_t offset, int64_t limit) {
        return platform.FindPendingOtaSchedulesBySchedule(request->id, offset, limit);
      },
      [&](const LinkPage& page) {
        // The client sends nothing for an empty page.
        (void)platform.UpdateOtaScheduleLinks(page, request->userId);
        return base::Ok();
      });
  if (!walked) return walked;
  (void)platform.CompleteScheduleTask(request->id);
  return base::Ok();
}

}  // namespace tessard::worker
