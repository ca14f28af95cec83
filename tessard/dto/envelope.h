#pragma once

// The envelope of every answer of the platform's IoT service that carries data, and the
// page of every list answer. Both keep their payload as raw JSON: what it holds depends on
// the request. Success is the HTTP status alone; "rc", "rm" and "src" are read and never
// looked at.
//
// Read with base/json's rules (exact key, else letter case ignored; unknown members
// ignored; missing members keep the values below; of two members that reach one field the
// later wins). Plain values.

#include <cstdint>
#include <string>

#include "base/json/record.h"

namespace tessard::dto {

namespace json = base::json;

struct GenericResultStruct {
  json::Value Result{};  // null when the member is missing or null
  int64_t RC = 0;
  std::string Rm{};
  std::string Src{};

  static constexpr auto kJson = json::Members(json::Member("result", &GenericResultStruct::Result),
                                              json::Member("rc", &GenericResultStruct::RC),
                                              json::Member("rm", &GenericResultStruct::Rm),
                                              json::Member("src", &GenericResultStruct::Src));
};

// One page of a list answer; `List` holds the page's records.
struct PaginationList {
  json::Value List{};
  int64_t Count = 0;
  int64_t Limit = 0;
  int64_t Offset = 0;

  static constexpr auto kJson = json::Members(json::Member("list", &PaginationList::List),
                                              json::Member("count", &PaginationList::Count),
                                              json::Member("limit", &PaginationList::Limit),
                                              json::Member("offset", &PaginationList::Offset));
};

}  // namespace tessard::dto
