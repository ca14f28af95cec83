#pragma once

// An access schedule (a transaction) of one keyholder at one lock, as the platform sends it.
//
// Read with base/json's rules; plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"

namespace quarn_ticketd::quarn {

namespace json = base::json;

// One option of a schedule; `Group` names the option group.
struct ScheduleOption {
  int64_t GroupId = 0;
  std::string Group{};
  int64_t OptionId = 0;
  std::string Value{};
  std::optional<std::string> TicketFieldName{};

  static constexpr auto kJson =
      json::Members(json::Member("groupId", &ScheduleOption::GroupId),
                    json::Member("group", &ScheduleOption::Group),
                    json::Member("optionId", &ScheduleOption::OptionId),
                    json::Member("value", &ScheduleOption::Value),
                    json::Member("tickFieldName", &ScheduleOption::TicketFieldName));
};

struct Schedule {
  std::string TransactionId{};
  int64_t Start = 0;  // Unix seconds
  int64_t End = 0;    // Unix seconds
  std::string LockId{};
  std::string UserId{};
  int64_t LockRfId = 0;
  std::string LockState{};
  std::optional<std::string> LockDescription{};  // site number and name
  std::optional<std::string> SchedFieldA{};
  std::optional<std::string> SchedFieldB{};
  std::optional<std::string> JobCard{};
  std::string ScheduleConfirmation{};  // "APPROVED" for an approved schedule
  std::vector<ScheduleOption> TransactionOptions{};

  static constexpr auto kJson =
      json::Members(json::Member("transId", &Schedule::TransactionId),
                    json::Member("transStart", &Schedule::Start),
                    json::Member("transEnd", &Schedule::End),
                    json::Member("lockId", &Schedule::LockId),
                    json::Member("userId", &Schedule::UserId),
                    json::Member("lockRfId", &Schedule::LockRfId),
                    json::Member("lockState", &Schedule::LockState),
                    json::Member("lockDescription", &Schedule::LockDescription),
                    json::Member("schedFieldA", &Schedule::SchedFieldA),
                    json::Member("schedFieldB", &Schedule::SchedFieldB),
                    json::Member("jobCard", &Schedule::JobCard),
                    json::Member("scheduleConfirmation", &Schedule::ScheduleConfirmation),
                    json::Member("transOptions", &Schedule::TransactionOptions));
};

}  // namespace quarn_ticketd::quarn
