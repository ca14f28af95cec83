#pragma once

// The settings of the customer's case API (the ORVIK_ keys): the fixed members of every
// case, where the customer and the access types come from, and how times are written.
// A plain value; the case mapping and the case API client keep their own copies.

#include <string>

namespace quarn_ticketd::config {

struct OrvikSettings {
  std::string Country{};
  std::string Origin{};
  std::string System{};
  std::string CaseTeam{};
  bool UseCustomerField = false;
  bool UseReasonFieldField = false;
  std::string SpecificAccessType{};
  std::string UnderlyingAccessType{};
  std::string Timezone{};  // empty: UTC
  bool DebugPrintBody = false;
  std::string CustomerFieldTag{};
  std::string CustomerFieldValue{};
  std::string ExternalOrganization{};
  std::string CustomerFieldName{};
  std::string ReasonFieldName{};
  std::string SubReasonFieldName{};
  std::string IgnoreSubReasonFieldValue{};

  bool operator==(const OrvikSettings&) const = default;
};

}  // namespace quarn_ticketd::config
