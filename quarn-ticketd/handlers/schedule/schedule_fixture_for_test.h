#pragma once

// What the schedule handler tests share: the present time and an approved schedule of lock
// "L" for keyholder "U" running from before to after it. Tests only.

#include <cstdint>
#include <string>

#include "quarn-ticketd/quarn/models/schedule.h"

namespace quarn_ticketd::handlers::testing {

inline constexpr int64_t kNow = 1710000000;

// With the RF id 4711, job card "JC-9" and two options (the second with a ticket field).
inline quarn::Schedule ApprovedSchedule(std::string transaction = "T") {
  quarn::Schedule s;
  s.TransactionId = std::move(transaction);
  s.LockId = "L";
  s.UserId = "U";
  s.Start = kNow - 600;
  s.End = kNow + 3600;
  s.LockRfId = 4711;
  s.LockState = "LOCKED";
  s.ScheduleConfirmation = "APPROVED";
  s.JobCard = "JC-9";
  s.TransactionOptions = {{.GroupId = 1, .Group = "Reason", .OptionId = 11, .Value = "Cabling",
                           .TicketFieldName = std::nullopt},
                          {.GroupId = 2, .Group = "Customer", .OptionId = 12, .Value = "Acme",
                           .TicketFieldName = "cust"}};
  return s;
}

}  // namespace quarn_ticketd::handlers::testing
