#pragma once

// The definition of a device's messages: the jq program that turns its payload into the
// platform message, and the bitmask metadata for its alarm flags. QuarnDefinitionService
// reads it from the device's profile on the platform every time it is asked, so a changed
// definition takes effect with the next message.
//
//   profile without "up" (or null)   empty program, no metadata
//   "up" present                     its base64 decoded; broken base64 is an error
//   "meta"                           base64 of JSON read into DeviceMeta; broken base64 or
//                                    JSON, or members of the wrong kind, are ignored and the
//                                    metadata keeps what was read before them
// So a definition with a program always has metadata, possibly empty. Keys match exactly or
// else without regard to letter case ("Bitmask" reads as "bitmask").
//
// Thread-safety: GetDefinition may be called from any number of threads at once; the
// platform client must outlive the service.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tessard/dto/bitmask.h"
#include "tessard/quarn/quarn_service.h"

namespace tessard::definition {

struct DeviceMeta {
  dto::BitMask BitMask{};

  static constexpr auto kJson =
      base::json::Members(base::json::Member("bitmask", &DeviceMeta::BitMask));
};

struct DeviceDefinition {
  std::string Data{};  // the jq program
  std::optional<DeviceMeta> Meta{};
};

class DefinitionService {
 public:
  virtual ~DefinitionService() = default;
  // The device type is not used: a definition belongs to the device's profile.
  [[nodiscard]] virtual base::Result<DeviceDefinition> GetDefinition(
      std::string_view serial, std::string_view deviceType) const = 0;
};

class QuarnDefinitionService final : public DefinitionService {
 public:
  explicit QuarnDefinitionService(const quarn::IQuarnService& quarnService)
      : quarnService_(quarnService) {}

  [[nodiscard]] base::Result<DeviceDefinition> GetDefinition(
      std::string_view serial, std::string_view deviceType) const override;

 private:
  const quarn::IQuarnService& quarnService_;
};

}  // namespace tessard::definition
