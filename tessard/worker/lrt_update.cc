/*
 * Handles the schedule-link update job by giving the shared link-paging routine a per-page
 * callback that sends each page to the platform under the request's user.
 */
#include "tessard/worker/lrt_update.h"

#include "tessard/worker/lrt_common.h"

namespace tessard::worker {

base::Status ScheduleLinkUpdateWorker::Consume(faktory::JobContext&,
                                               const nlohmann::json& args) const {
  const quarn::IQuarnService& platform = services.quarnService;
  return runLinkJob(args, platform, LinkOwner::kSchedule,
                    [&](const ScheduleArguments& request, const LinkPage& page) {
                      // The client sends nothing for an empty page.
                      (void)platform.UpdateOtaScheduleLinks(page, request.userId);
                      // The callback returns Ok whatever the update call returns, so only the
                      // paging routine itself can fail the job.
                      return base::Ok();
                    });
}

}  // namespace tessard::worker
