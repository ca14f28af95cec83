/*
 * Records for keyholders, their groups and their tags, each with a kJson table that maps JSON
 * member names to fields for base/json's reader. A Keyholder holds its tags inline and refers to
 * its group only by GroupId, which is matched against KeyholderGroup::GroupId.
 */
#pragma once

// Keyholders, their groups and their tags, as the platform sends them.
//
// Read with base/json's rules; plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"

namespace quarn_ticketd::quarn {

namespace json = base::json;

struct QuarnTag {
  int64_t TagId = 0;
  std::string Name{};
  // Signed 32-bit: a colour such as -16777216 reads, but one beyond the int32 range, such as
  // 4294967296, fails the whole read.
  int32_t Colour = 0;

  static constexpr auto kJson = json::Members(json::Member("tagId", &QuarnTag::TagId),
                                              json::Member("name", &QuarnTag::Name),
                                              json::Member("colour", &QuarnTag::Colour));
};

struct KeyholderGroup {
  // The key of GroupMap in the service, where a later group with the same id replaces an earlier
  // one.
  int64_t GroupId = 0;
  std::string Name{};
  std::string Description{};

  static constexpr auto kJson =
      json::Members(json::Member("groupId", &KeyholderGroup::GroupId),
                    json::Member("name", &KeyholderGroup::Name),
                    json::Member("description", &KeyholderGroup::Description));
};

struct Keyholder {
  std::string UserId{};
  std::string CellNo{};
  std::string WorkNo{};
  std::string Email{};
  std::string EmployeeId{};
  std::string FirstName{};
  std::string LastName{};
  int64_t GroupId = 0;
  // Must be a JSON array of tag objects; a single object here fails the read.
  std::vector<QuarnTag> Tags{};
  // The group's name, filled by the schedule handlers from the keyholder groups; never
  // part of the JSON.
  std::optional<std::string> GroupName{};

  // GroupName has no entry, so the reader never sets it under any spelling of the key.
  static constexpr auto kJson = json::Members(json::Member("userId", &Keyholder::UserId),
                                              json::Member("cellNo", &Keyholder::CellNo),
                                              json::Member("workNo", &Keyholder::WorkNo),
                                              json::Member("email", &Keyholder::Email),
                                              json::Member("employeeId", &Keyholder::EmployeeId),
                                              json::Member("firstName", &Keyholder::FirstName),
                                              json::Member("lastName", &Keyholder::LastName),
                                              json::Member("groupId", &Keyholder::GroupId),
                                              json::Member("tags", &Keyholder::Tags));
};

}  // namespace quarn_ticketd::quarn
