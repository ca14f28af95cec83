#pragma once

// The envelope of every answer of the platform's REST service, and the page of every list
// answer. Both keep their payload as raw JSON: what it holds depends on the request.
//
// Read with base/json's rules (exact key, else letter case ignored; unknown members ignored;
// missing members keep the values below). Plain values.

#include <cstdint>
#include <string>

#include "base/json/platform_envelope.h"
#include "base/json/record.h"

namespace quarn_ticketd::quarn {

namespace json = base::json;

// The envelope. Code 200 is success.
struct QuarnResult {
  int64_t Code = 0;
  std::string Message{};
  std::string SomeResultCode{};
  json::Value Result{};  // null when the member is missing or null

  static constexpr auto kJson = json::Members(json::Member("rc", &QuarnResult::Code),
                                              json::Member("rm", &QuarnResult::Message),
                                              json::Member("src", &QuarnResult::SomeResultCode),
                                              json::Member("result", &QuarnResult::Result));
};

// One page of a list answer; `List` holds the page's records.
struct Pagination : base::json::PlatformPage {};

}  // namespace quarn_ticketd::quarn
