#pragma once

// What the case tests share: the shipped case settings and a full schedule with its
// keyholder. Tests only.

#include <string_view>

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

// The members a case made from FullSchedule and FullKeyholder (organization "Ops Team", no key
// number) holds from "requesterName" to "underlyingAccessType", in the order a case body
// writes them, each with its trailing comma.
inline constexpr std::string_view kFullCaseMembers =
    R"("requesterName":"Mary Ann van der Berg, Jr",)"
    R"("requesterContactNumber":"27825550101","requesterEmail":"mary@example.com",)"
    R"("caseTechnician":"Mary Ann van der Berg, Jr",)"
    R"("caseTechnicianContactNumber":"27825550101",)"
    R"("caseTechnicianEmail":"mary@example.com","customerName":"Vodacom",)"
    R"("organization":"Ops Team","keyNumber":"",)"
    R"("techName":"Mary Ann van der Berg, Jr","tech1Cell1":"27825550101",)"
    R"("specificAccessType":"Active Works","underlyingAccessType":"Cabling",)";

}  // namespace quarn_ticketd::ticket::testing
