#pragma once

// What the three schedule-link jobs share (LRClearOtaSchedules, LRUpdateOtaSchedules,
// LRClearOtaSchedulesForFirmware): reading their arguments [kind, id, user id], and walking
// the pending links of a schedule or a firmware in pages of 100.
//
// Plain functions, safe from any thread; they keep nothing between calls.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tessard/dto/ota.h"
#include "tessard/quarn/quarn_service.h"

namespace tessard::worker {

inline constexpr int64_t kLinkPageSize = 100;

struct ScheduleArguments {
  std::string kind;
  int64_t id = 0;  // the schedule's, or the firmware's
  std::string userId;
};

// Argument 1 a JSON string, 2 a JSON number (truncated toward zero; outside the signed 64-bit
// range it counts as no number), 3 a JSON string. Otherwise the error line ("Job type argument
// incorrect", "Schedule id argument incorrect", "User id argument incorrect") and the
// ErrorWorkerArgument {type, string}, {scheduleId, int} or {userId, string}; a missing
// argument counts as one of the wrong kind. Then the debug line
// "scheduleArguments type <kind> on schedule <id> requested by <user>".
[[nodiscard]] base::Result<ScheduleArguments> parse(const nlohmann::json& args);

using LinkPage = std::vector<dto::ScheduleOtaLink>;
using PageFetch = std::function<base::Result<LinkPage>(int64_t offset, int64_t limit)>;
using PageHandler = std::function<base::Status(const LinkPage& page)>;

// Fetches pages from offset 0, 100 at a time, and hands each to `handle`, until a page holds
// fewer than 100 links (an empty one included). A fetch that fails, or a handler that does,
// ends the walk with its error.
[[nodiscard]] base::Status walkPages(const PageFetch& fetch, const PageHandler& handle);

// What the arguments' id names: a schedule, whose pending links come from
// FindPendingOtaSchedulesBySchedule and whose task CompleteScheduleTask completes, or a
// firmware (FindPendingOtaSchedulesByFirmware, CompleteFirmwareTask).
enum class LinkOwner { kSchedule, kFirmware };

// The shape of the three link jobs: `parse` the arguments, walk the owner's pending links
// on `platform` (`handle` each page), then complete the owner's task, whose result is not
// looked at.
using LinkHandler = std::function<base::Status(const ScheduleArguments&, const LinkPage&)>;
[[nodiscard]] base::Status runLinkJob(const nlohmann::json& args,
                                      const quarn::IQuarnService& platform, LinkOwner owner,
                                      const LinkHandler& handle);

// The links' ids in page order.
[[nodiscard]] std::vector<int64_t> linkIds(const LinkPage& page);

// `value` as Go's "%v" prints a decoded JSON value: lists as "[a b]", strings bare, numbers as
// float64s ("4", "12.9", "1e+06"), objects as "map[k:v]" with sorted keys, null as "<nil>".
[[nodiscard]] std::string goValueText(const nlohmann::json& value);

}  // namespace tessard::worker
