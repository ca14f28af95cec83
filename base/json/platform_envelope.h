#pragma once

// The envelope of every answer of the platform's REST and IoT services, and the page of every
// list answer. Both keep their payload as raw JSON: what it holds depends on the request.
// Each program derives its own named record from these, so that error texts name the record
// the program reads ("cannot unmarshal array into Pagination").
//
// Read with base/json's rules (exact key, else letter case ignored; unknown members ignored;
// missing members keep the values below; of two members that reach one field the later wins).

#include <cstdint>
#include <string>

#include "base/json/record.h"

namespace base::json {

struct PlatformResult {
  Value Result{};  // null when the member is missing or null
  int64_t RC = 0;
  std::string Rm{};
  std::string Src{};

  static constexpr auto kJson = Members(Member("result", &PlatformResult::Result),
                                        Member("rc", &PlatformResult::RC),
                                        Member("rm", &PlatformResult::Rm),
                                        Member("src", &PlatformResult::Src));
};

// One page of a list answer; `List` holds the page's records.
struct PlatformPage {
  Value List{};
  int64_t Count = 0;
  int64_t Limit = 0;
  int64_t Offset = 0;

  static constexpr auto kJson = Members(Member("list", &PlatformPage::List),
                                        Member("count", &PlatformPage::Count),
                                        Member("limit", &PlatformPage::Limit),
                                        Member("offset", &PlatformPage::Offset));
};

}  // namespace base::json
