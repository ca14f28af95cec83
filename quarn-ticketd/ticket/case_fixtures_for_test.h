#pragma once

// What the case tests share: the shipped case settings and a full schedule with its
// keyholder. Tests only.

#include "quarn-ticketd/common/config/orvik_settings_for_test.h"
#include "quarn-ticketd/quarn/models/keyholder.h"
#include "quarn-ticketd/quarn/models/schedule.h"

namespace quarn_ticketd::ticket::testing {

using config::testing::ShippedSettings;

// A schedule with a site, both schedule fields and options for the customer, the reason,
// the sub-reason and the company.
inline quarn::Schedule FullSchedule() {
  quarn::Schedule s;
  s.TransactionId = "T-1";
  s.LockRfId = 4711;
  s.LockDescription = "Site 1234 Hill Top";
  s.SchedFieldA = "Acme Towers";
  s.SchedFieldB = "Maintenance";
  const auto option = [](int64_t id, std::string group, std::string value) {
    return quarn::ScheduleOption{.GroupId = id, .Group = std::move(group), .OptionId = 10 + id,
                                 .Value = std::move(value), .TicketFieldName = std::nullopt};
  };
  s.TransactionOptions = {option(1, "Customer", "Vodacom"), option(2, "Reason", "Cabling"),
                          option(3, "SubReason", "Generator"),
                          option(4, "CompanyName", "Option Co")};
  return s;
}

// A keyholder whose names hold blanks and a comma, with a formatted cell number and the
// company tag "Orvik".
inline quarn::Keyholder FullKeyholder() {
  quarn::Keyholder k;
  k.UserId = "U-1";
  k.FirstName = "Mary Ann";
  k.LastName = "van der Berg, Jr";
  k.CellNo = "+27 (82) 555-0101";
  k.Email = "mary@example.com";
  k.Tags = {{.TagId = 5, .Name = "Contractor", .Colour = 0},
            {.TagId = 6, .Name = "Orvik", .Colour = 0}};
  return k;
}

}  // namespace quarn_ticketd::ticket::testing
