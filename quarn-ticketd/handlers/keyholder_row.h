#pragma once

// Between the platform's keyholder record and the keyholder cache row: the tags text and
// the keyholder the handlers rebuild from a stored row.
//
// Pure functions: safe from any thread.

#include <optional>
#include <string>
#include <vector>

#include "quarn-ticketd/models/records.h"
#include "quarn-ticketd/quarn/models/keyholder.h"

namespace quarn_ticketd::handlers {

// The tag names in the platform's order joined by ","; no tags give "", not null.
[[nodiscard]] std::string JoinTags(const std::vector<quarn::QuarnTag>& tags);

// The stored text split on ",", each part a tag numbered from 0 with colour 0; null or ""
// give no tags.
[[nodiscard]] std::vector<quarn::QuarnTag> SplitTags(const std::optional<std::string>& tags);

// UserId, CellNo, Email, EmployeeId, FirstName, LastName and GroupId of the row, GroupName its
// Organization, Tags split from its tags text; WorkNo empty.
[[nodiscard]] quarn::Keyholder KeyholderFromRow(const models::TicketKeyholder& row);

}  // namespace quarn_ticketd::handlers
