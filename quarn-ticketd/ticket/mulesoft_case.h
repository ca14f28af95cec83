#pragma once

// The case record of the customer's case API: the JSON body of every POST and PATCH of
// "/api/case". Member order is part of the contract.
//
// Written with base::json::Write: members in the order below; an absent member is left out
// (also an empty `Id`), a member set to the empty text is sent as "", and "country",
// "caseOrigin" and "sourceSystem" are always sent. Writing never throws; text that is not
// valid UTF-8 goes out with U+FFFD in place of each bad sequence. A plain value.

#include <optional>
#include <string>

#include "base/json/record.h"

namespace quarn_ticketd::ticket {

namespace json = base::json;

struct MulesoftCase {
  using Text = std::optional<std::string>;

  std::string Id;
  Text CaseNumber;
  Text SiteName;
  Text SiteNumber;
  Text CaseTitle;
  Text Priority;
  Text Status;
  Text CaseReason;
  Text CaseSubReason;
  Text CaseUnderlyingReason;
  Text Description;
  Text CaseTeam;
  Text CompanyName;
  Text ExternalOrganization;
  Text RequesterName;
  Text RequesterContactNumber;
  Text RequesterEmail;
  Text CaseTechnician;
  Text CaseTechnicianContactNumber;
  Text CaseTechnicianEmail;
  Text CustomerName;
  Text Organization;
  Text KeyNumber;
  Text TechName;
  Text Tech1Cell1;
  Text Tech1Cell2;
  Text SpecificAccessType;
  Text UnderlyingAccessType;
  std::string Country;
  std::string CaseOrigin;
  std::string SourceSystem;
  Text EntryTime;
  Text ExitTime;
  Text InternalComments;
  Text DetailedAccessType;

  static constexpr unsigned kOpt = json::kOmitEmpty;
  static constexpr auto kJson = json::Members(
      json::Member("id", &MulesoftCase::Id, kOpt),
      json::Member("caseNumber", &MulesoftCase::CaseNumber, kOpt),
      json::Member("siteName", &MulesoftCase::SiteName, kOpt),
      json::Member("siteNumber", &MulesoftCase::SiteNumber, kOpt),
      json::Member("caseTitle", &MulesoftCase::CaseTitle, kOpt),
      json::Member("priority", &MulesoftCase::Priority, kOpt),
      json::Member("status", &MulesoftCase::Status, kOpt),
      json::Member("caseReason", &MulesoftCase::CaseReason, kOpt),
      json::Member("caseSubReason", &MulesoftCase::CaseSubReason, kOpt),
      json::Member("caseUnderlyingReason", &MulesoftCase::CaseUnderlyingReason, kOpt),
      json::Member("description", &MulesoftCase::Description, kOpt),
      json::Member("caseTeam", &MulesoftCase::CaseTeam, kOpt),
      json::Member("companyName", &MulesoftCase::CompanyName, kOpt),
      json::Member("externalOrganization", &MulesoftCase::ExternalOrganization, kOpt),
      json::Member("requesterName", &MulesoftCase::RequesterName, kOpt),
      json::Member("requesterContactNumber", &MulesoftCase::RequesterContactNumber, kOpt),
      json::Member("requesterEmail", &MulesoftCase::RequesterEmail, kOpt),
      json::Member("caseTechnician", &MulesoftCase::CaseTechnician, kOpt),
      json::Member("caseTechnicianContactNumber", &MulesoftCase::CaseTechnicianContactNumber,
                   kOpt),
      json::Member("caseTechnicianEmail", &MulesoftCase::CaseTechnicianEmail, kOpt),
      json::Member("customerName", &MulesoftCase::CustomerName, kOpt),
      json::Member("organization", &MulesoftCase::Organization, kOpt),
      json::Member("keyNumber", &MulesoftCase::KeyNumber, kOpt),
      json::Member("techName", &MulesoftCase::TechName, kOpt),
      json::Member("tech1Cell1", &MulesoftCase::Tech1Cell1, kOpt),
      json::Member("tech1Cell2", &MulesoftCase::Tech1Cell2, kOpt),
      json::Member("specificAccessType", &MulesoftCase::SpecificAccessType, kOpt),
      json::Member("underlyingAccessType", &MulesoftCase::UnderlyingAccessType, kOpt),
      json::Member("country", &MulesoftCase::Country),
      json::Member("caseOrigin", &MulesoftCase::CaseOrigin),
      json::Member("sourceSystem", &MulesoftCase::SourceSystem),
      json::Member("entryTime", &MulesoftCase::EntryTime, kOpt),
      json::Member("exitTime", &MulesoftCase::ExitTime, kOpt),
      json::Member("internalComments", &MulesoftCase::InternalComments, kOpt),
      json::Member("DetailedAccessType", &MulesoftCase::DetailedAccessType, kOpt));
};

}  // namespace quarn_ticketd::ticket
