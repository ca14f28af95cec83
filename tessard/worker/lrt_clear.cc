/*
 * Implements the two schedule-link clearing jobs on top of runLinkJob, which parses the arguments,
 * pages through the pending links and then completes the task. Each worker supplies only what
 * happens to one page for the parsed kind: the schedule worker deletes the page's ids or pushes
 * one clear job per link, and the firmware worker only deletes.
 */
#include "tessard/worker/lrt_clear.h"

#include "base/stdout_lines.h"
#include "faktory/job.h"
#include "tessard/worker/lrt_common.h"
#include "tessard/worker/mqtt.h"

namespace tessard::worker {
namespace {

// One clear job per link, in page order; a failed push is not looked at.
base::Status suspend(faktory::JobContext& ctx, const LinkPage& page) {
  // Links are checked in order, so a link without a device stops the job after the jobs for every
  // earlier link, in this and earlier pages, were already pushed.
  for (const dto::ScheduleOtaLink& link : page) {
    if (!link.Device) return base::Fail(base::Errorf("link {} has no device record", link.Id));
    (void)ctx.withConnection([&](faktory::Client& connection) -> base::Status {
      auto job = faktory::NewJob(std::string(kOtaScheduleClearJob),
                                 nlohmann::json::array({link.Device->Euid}));
      if (!job) return base::Fail(job.error());
      return connection.push(*job);
    });
  }
  return base::Ok();
}

}  // namespace

base::Status ScheduleLinkClearWorker::Consume(faktory::JobContext& ctx,
                                              const nlohmann::json& args) const {
  const quarn::IQuarnService& platform = services.quarnService;
  // Returning suspend's status lets a deviceless link end the walk before completion; delete
  // results are discarded, and any other kind returns Ok, so its pages are only read.
  return runLinkJob(args, platform, LinkOwner::kSchedule,
                    [&](const ScheduleArguments& request, const LinkPage& page) -> base::Status {
                      if (request.kind == "delete") {
                        (void)platform.DeleteOtaScheduleLinks(linkIds(page), request.userId);
                      } else if (request.kind == "suspend") {
                        return suspend(ctx, page);
                      }
                      return base::Ok();
                    });
}

base::Status FirmwareScheduleClearWorker::Consume(faktory::JobContext&,
                                                  const nlohmann::json& args) const {
  // Printed before the arguments are parsed, so it appears even for arguments that then fail.
  base::Print("FirmwareScheduleClearWorker running ===================================[{}]\n",
              goValueText(args));
  const quarn::IQuarnService& platform = services.quarnService;
  return runLinkJob(args, platform, LinkOwner::kFirmware,
                    [&](const ScheduleArguments& request, const LinkPage& page) {
                      if (request.kind == "delete") {
                        (void)platform.DeleteOtaScheduleLinks(linkIds(page), request.userId);
                      }
                      return base::Ok();
                    });
}

}  // namespace tessard::worker
