#pragma once

// From a platform schedule to a Ticket, and from a Ticket to the case API's record.
//
// Pure functions except for CaseFromTicket's two fallback lines on standard output (one
// write each, so concurrent callers never interleave within a line): safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-ticketd/common/config/orvik_settings.h"
#include "quarn-ticketd/quarn/models/keyholder.h"
#include "quarn-ticketd/quarn/models/schedule.h"
#include "quarn-ticketd/ticket/mulesoft_case.h"
#include "quarn-ticketd/ticket/ticket.h"

namespace quarn_ticketd::ticket {

// A new ticket (no id yet, state New, priority Normal) for `schedule` of `keyholder`.
// `organization` is the keyholder group's name, `companyName` the name sent for a
// keyholder carrying the company tag (DetermineCompanyName). The lock text is the lock
// description, else the lock's RF id; an empty cell number becomes eleven zeros, an empty
// e-mail address the placeholder at `unknownEmailDomain`. ExtraFields hold, a later name
// replacing an earlier: "SchedFieldA", "SchedFieldB", each option's group with its value,
// then "CompanyName".
[[nodiscard]] Ticket CreateFromSchedule(const quarn::Schedule& schedule,
                                        const quarn::Keyholder& keyholder,
                                        const std::optional<std::string>& organization,
                                        const std::optional<std::string>& companyName,
                                        std::string_view unknownEmailDomain);

// `companyName` when a tag is named exactly `tagName`; nullopt when none is, or when the
// list or the tag name is empty.
[[nodiscard]] std::optional<std::string> DetermineCompanyName(
    const std::vector<quarn::QuarnTag>& tags, std::string_view tagName,
    const std::string& companyName);

// A ticket that only names a case: its id and case number, everything else zero.
[[nodiscard]] Ticket EmptyTicket(const ITicketIdentifier& identifier);

// The case record of `ticket` under `settings`: title, priority, status, reason, the
// contact (an address that ValidEmail refuses becomes the placeholder at
// `unknownEmailDomain`), the site from the lock description, and the customer, access
// types and company from the ticket's extra fields. A time stored under one of those
// fields' names counts as absent. Leaves the members that the case API client fills
// (case number, team, the four fixed settings, times, comments) unset.
[[nodiscard]] MulesoftCase CaseFromTicket(const Ticket& ticket,
                                          const config::OrvikSettings& settings,
                                          std::string_view unknownEmailDomain);

}  // namespace quarn_ticketd::ticket
