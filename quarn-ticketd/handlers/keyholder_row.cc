#include "quarn-ticketd/handlers/keyholder_row.h"

#include <cstdint>
#include <string_view>

namespace quarn_ticketd::handlers {

std::string JoinTags(const std::vector<quarn::QuarnTag>& tags) {
  std::string text;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) text += ',';
    text += tags[i].Name;
  }
  return text;
}

std::vector<quarn::QuarnTag> SplitTags(const std::optional<std::string>& tags) {
  std::vector<quarn::QuarnTag> out;
  if (!tags || tags->empty()) return out;
  std::string_view rest = *tags;
  for (int64_t id = 0;; ++id) {
    const size_t comma = rest.find(',');
    out.push_back({.TagId = id, .Name = std::string(rest.substr(0, comma)), .Colour = 0});
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

quarn::Keyholder KeyholderFromRow(const models::TicketKeyholder& row) {
  quarn::Keyholder k;
  k.UserId = row.ID;
  k.CellNo = row.CellNo;
  k.Email = row.Email;
  k.EmployeeId = row.EmployeeId;
  k.FirstName = row.FirstName;
  k.LastName = row.LastName;
  k.GroupId = row.GroupId;
  k.Tags = SplitTags(row.Tags);
  k.GroupName = row.Organization;
  return k;
}

}  // namespace quarn_ticketd::handlers
