// The OTA operations of QuarnIotService; the device operations are in quarn_iot_service.cc.

#include <fmt/format.h>

#include <cstdio>

#include "base/json/read.h"
#include "base/json/write.h"
#include "tessard/quarn/iot_request.h"
#include "tessard/quarn/quarn_iot_service.h"

namespace tessard::quarn {

namespace json = base::json;

// A null result gives an empty optional and an info line. A non-null one gives an update, even if
// parts of it do not decode.
base::Result<std::optional<dto::DeviceOtaUpdate>> QuarnIotService::CheckForUpdate(
    std::string_view euid) const {
  const IotRequest request{.path = IotPath("/ota/schedule/link/check/" + Segment(euid))};
  auto result = FetchResult(httpService, request, ErrorCheckForUpdate, kContextBody);
  if (!result) return base::Fail(result.error());
  if (result->is_null()) {
    iotLog().Info("No update schedule found for [{}]", euid);
    return std::nullopt;
  }
  dto::DeviceOtaUpdate update;
  (void)json::ReadInto(*result, update);
  return update;
}

base::Result<bool> QuarnIotService::DeviceInUpgradeWindow(int64_t deviceId,
                                                          std::string_view reference) const {
  const IotRequest request{.path = IotPath(
                               fmt::format("/ota/schedule/link/validate/{}/{}", deviceId,
                                           Segment(reference)))};
  auto result = FetchResult(httpService, request, ErrorValidateUpgradeWindow, kContextBody);
  if (!result) return base::Fail(result.error());
  if (result->is_null()) {
    iotLog().Info("No schedule found for reference {}", reference);
    return false;
  }
  // Any value, false included, means the device is inside its window.
  return true;
}

base::Result<std::string> QuarnIotService::GetFirmware(int64_t deviceId,
                                                       std::string_view reference) const {
  const IotRequest request{
      .path = IotPath(fmt::format("/ota/schedule/link/firmware/{}/{}", deviceId,
                                  Segment(reference))),
      .headers = {{"Content-Type", "application/octet-stream"},
                  {"Accept", "application/octet-stream"}}};
  // Uses Exchange, not FetchResult, so the body is returned as bytes without envelope decoding;
  // the tests get a 3 MiB binary body back unchanged.
  auto reply = Exchange(httpService, request, ErrorRetrieveFirmware);
  if (!reply) return base::Fail(reply.error());
  return (*reply)->Body();
}

base::Result<bool> QuarnIotService::UpdateFirmwareDownloadState(
    const dto::FirmwareUpdateState& state) const {
  const IotRequest request{.method = Method::kPut,
                           .path = IotPath("/ota/schedule/link/update"),
                           .body = json::Write(state)};
  // Success is always true; any failure comes back as an error, never as false.
  auto sent = Deliver(httpService, request, ErrorSendDeviceUpdate);
  if (!sent) return base::Fail(sent.error());
  return true;
}

base::Result<int64_t> QuarnIotService::EvaluateOtaSchedules() const {
  const IotRequest request{.method = Method::kPut,
                           .path = IotPath("/ota/schedule/link/evaluate"),
                           .body = std::string()};
  // The debug line follows the 200 and precedes reading the result, so it is logged even when a
  // null result then fails with ErrorNoEvaluation.
  auto reply = Exchange(httpService, request, ErrorEvaluateSchedules);
  if (!reply) return base::Fail(reply.error());
  iotLog().Debug("Successfully evaluated OTA schedules.");
  auto result = ResultOf(**reply, kContextBody);
  if (!result) return base::Fail(result.error());
  if (result->is_null()) {
    iotLog().Info("No OTA schedules evaluated");
    return base::Fail(ErrorNoEvaluation);
  }
  int64_t count = 0;
  (void)json::ReadInto(*result, count);  // not an integer: 0
  return count;
}

base::Result<std::vector<dto::ScheduleOtaLink>> QuarnIotService::FindPendingOtaSchedulesBySchedule(
    int64_t scheduleId, int64_t offset, int64_t limit) const {
  // The two Find methods differ only in the filter key. The numbers are formatted as decimal
  // integers and need no escaping. For example, schedule 6 at offset 0 gives
  // "?scheduleId=6&outcome=PENDING&offset=0&limit=100".
  return getOtaScheduleLinks(IotPath(fmt::format(
      "/ota/schedule/link?scheduleId={}&outcome=PENDING&offset={}&limit={}", scheduleId, offset,
      limit)));
}

base::Result<std::vector<dto::ScheduleOtaLink>> QuarnIotService::FindPendingOtaSchedulesByFirmware(
    int64_t firmwareId, int64_t offset, int64_t limit) const {
  return getOtaScheduleLinks(IotPath(fmt::format(
      "/ota/schedule/link?firmwareId={}&outcome=PENDING&offset={}&limit={}", firmwareId, offset,
      limit)));
}

base::Result<std::vector<dto::ScheduleOtaLink>> QuarnIotService::getOtaScheduleLinks(
    const std::string& path) const {
  // A null result and a page whose list is empty both yield an empty vector. Errors from the page
  // or its items carry the pagination contexts.
  auto result = FetchResult(httpService, IotRequest{.path = path}, ErrorScheduleLinkRetrieval,
                            kContextDeviceRetrieval);
  if (!result) return base::Fail(result.error());
  // No page: nothing pending, so that a job's paging ends and it completes its task.
  if (result->is_null()) return std::vector<dto::ScheduleOtaLink>();
  auto page = ReadPage(*result);
  if (!page) return base::Fail(page.error());
  return ReadLinks(*page);
}

base::Result<bool> QuarnIotService::CompleteScheduleTask(int64_t scheduleId) const {
  // Printed and flushed before the request is sent, so the line appears even when the completion
  // then fails.
  std::fputs(fmt::format("complete schedule taks {}\n", scheduleId).c_str(), stdout);
  std::fflush(stdout);
  return completeTask(IotPath(fmt::format("/ota/schedule/{}/complete", scheduleId)));
}

base::Result<bool> QuarnIotService::CompleteFirmwareTask(int64_t firmwareId) const {
  return completeTask(IotPath(fmt::format("/ota/firmware/{}/complete", firmwareId)));
}

// Sends with the default kAttempts (3). Any non-200 reply gives false, which the callers return as
// a value inside Result<bool>, never as an error.
bool QuarnIotService::completeTask(const std::string& path) const {
  const IotRequest request{.method = Method::kPut, .path = path, .body = std::string()};
  if (Send(httpService, request)->Code() != 200) return false;
  iotLog().Debug(kSentLine);
  return true;
}

base::Status QuarnIotService::UpdateOtaScheduleLinks(const std::vector<dto::ScheduleOtaLink>& links,
                                                     std::string_view userId) const {
  // An empty list returns Ok without a request, so no PUT of "[]" reaches the platform; the tests
  // check the peer saw nothing.
  if (links.empty()) return base::Ok();
  const IotRequest request{.method = Method::kPut,
                           .path = IotPath("/ota/schedule/link/for/" + Segment(userId)),
                           .body = json::Write(links)};
  // Update and delete share ErrorScheduleLinks, whose text the tests see as "failed" for both.
  return Deliver(httpService, request, ErrorScheduleLinks);
}

base::Status QuarnIotService::DeleteOtaScheduleLinks(const std::vector<int64_t>& ids,
                                                     std::string_view userId) const {
  if (ids.empty()) return base::Ok();
  const IotRequest request{.method = Method::kPut,
                           .path = IotPath("/ota/schedule/link/delete/for/" + Segment(userId)),
                           .body = json::Write(ids)};
  return Deliver(httpService, request, ErrorScheduleLinks);
}

}  // namespace tessard::quarn
