#pragma once

// The case settings with their built-in values, for tests. Tests only.

#include "quarn-ticketd/common/config/orvik_settings.h"

namespace quarn_ticketd::config::testing {

// The settings' built-in values.
inline OrvikSettings ShippedSettings() {
  return {.Country = "South Africa",
          .Origin = "Automated",
          .System = "Wemb_NOC_SiteAccess_KEN",
          .CaseTeam = "ZAF-Access",
          .UseCustomerField = true,
          .UseReasonFieldField = true,
          .SpecificAccessType = "Active Works",
          .UnderlyingAccessType = "Site Repairs",
          .Timezone = "",
          .DebugPrintBody = false,
          .CustomerFieldTag = "",
          .CustomerFieldValue = "Orvik South Africa QMT",
          .ExternalOrganization = "Quarnlocks",
          .CustomerFieldName = "Customer",
          .ReasonFieldName = "Reason",
          .SubReasonFieldName = "SubReason",
          .IgnoreSubReasonFieldValue = " "};
}

}  // namespace quarn_ticketd::config::testing
