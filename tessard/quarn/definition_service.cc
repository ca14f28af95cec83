/*
 * Reads a device's definition from its platform profile on every call. A failed profile lookup is
 * passed on, and a missing program gives an empty definition. Metadata is read best-effort, and
 * only broken program base64 fails.
 */
#include "tessard/quarn/definition_service.h"

#include "base/base64.h"
#include "base/json/read.h"

namespace tessard::definition {

base::Result<DeviceDefinition> QuarnDefinitionService::GetDefinition(std::string_view serial,
                                                                     std::string_view) const {
  auto profile = quarnService_.GetDeviceProfile(serial);
  if (!profile) return base::Fail(profile.error());
  // With no program the metadata is not read, even when "meta" is set.
  if (!profile->Up) return DeviceDefinition{};

  DeviceMeta meta;
  if (profile->Meta) {
    if (auto text = base::Base64Decode(*profile->Meta)) {
      // What reads well stays, even past a member that does not.
      (void)base::json::ReadInto(std::string_view(*text), meta);
    }
  }
  auto program = base::Base64Decode(*profile->Up);
  if (!program) return base::Fail(program.error());
  return DeviceDefinition{.Data = std::move(*program), .Meta = std::move(meta)};
}

}  // namespace tessard::definition
