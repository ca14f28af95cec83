#pragma once

// The case API's reply to a POST or PATCH of "/api/case". Read with base/json's rules (exact
// key, else letter case ignored, so "data" fills Data; unknown members ignored). A status
// "failed" marks a rejected request; anything else is a success. Plain values.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.h"

namespace quarn_ticketd::ticket {

namespace json = base::json;

struct MulesoftMeta {
  std::string Status{};

  static constexpr auto kJson = json::Members(json::Member("status", &MulesoftMeta::Status));
};

struct DataResponse {
  std::string Id{};                         // the case id
  std::optional<std::string> CaseNumber{};  // the case number
  bool Success = false;                     // not used

  static constexpr auto kJson = json::Members(json::Member("id", &DataResponse::Id),
                                              json::Member("caseNumber", &DataResponse::CaseNumber),
                                              json::Member("success", &DataResponse::Success));
};

struct MulesoftError {
  int64_t Code = 0;  // not used
  std::string Message{};

  static constexpr auto kJson = json::Members(json::Member("code", &MulesoftError::Code),
                                              json::Member("message", &MulesoftError::Message));
};

struct MulesoftResponse {
  MulesoftMeta Meta{};
  DataResponse Data{};
  MulesoftError Error{};

  static constexpr auto kJson = json::Members(json::Member("meta", &MulesoftResponse::Meta),
                                              json::Member("Data", &MulesoftResponse::Data),
                                              json::Member("error", &MulesoftResponse::Error));
};

}  // namespace quarn_ticketd::ticket
