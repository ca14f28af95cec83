#pragma once

// The bitmask metadata of a device type's definition: for digital inputs and for analogue
// alarms, which payload key holds the bit word and which bit belongs to which element of the
// program's output. Read from the definition's "meta" through base/json; see
// tessard/worker/alarm for how it is applied.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"

namespace tessard::dto {

namespace json = base::json;

// Bit `Shift` (0 the lowest) of the word flags the elements of the list `Update` of the
// output's "update" whose "id" is `Id`.
struct BitMaskField {
  std::string Update{};
  int64_t Id = 0;
  int64_t Shift = 0;

  static constexpr auto kJson = json::Members(json::Member("update", &BitMaskField::Update),
                                              json::Member("id", &BitMaskField::Id),
                                              json::Member("shift", &BitMaskField::Shift));
};

// `Field` is the payload key of the bit word.
struct BitMaskProperty {
  std::string Field{};
  std::vector<BitMaskField> Bits{};

  static constexpr auto kJson =
      json::Members(json::Member("field", &BitMaskProperty::Field),
                    json::Member("bits", &BitMaskProperty::Bits, json::kOmitEmpty));
};

struct BitMask {
  std::optional<BitMaskProperty> Digital{};
  std::optional<BitMaskProperty> Analogue{};

  static constexpr auto kJson =
      json::Members(json::Member("digital", &BitMask::Digital, json::kOmitEmpty),
                    json::Member("analogue", &BitMask::Analogue, json::kOmitEmpty));
};

}  // namespace tessard::dto
