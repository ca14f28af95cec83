#pragma once

// The device records of the platform's IoT service: what tessard sends to create, register
// and report on a device, and what it reads back (the new id, the device's definition and
// its key). Plain values, read and written through base/json (see envelope.h for the
// reading rules); written with their members in the order below.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.h"

namespace tessard::dto {

namespace json = base::json;

// Body and answer of a device creation. An absent id is written as null.
struct QuarnDeviceCreate {
  std::optional<int64_t> DeviceId{};
  std::string DeviceName{};
  int64_t DeviceType = 0;
  int64_t DeviceCommunication = 0;
  std::string EuId{};

  static constexpr auto kJson =
      json::Members(json::Member("DeviceId", &QuarnDeviceCreate::DeviceId),
                    json::Member("DeviceName", &QuarnDeviceCreate::DeviceName),
                    json::Member("DeviceType", &QuarnDeviceCreate::DeviceType),
                    json::Member("DeviceCommunication", &QuarnDeviceCreate::DeviceCommunication),
                    json::Member("euid", &QuarnDeviceCreate::EuId));
};

// Body of a registration; id 0 is left out, so it is sent as {}.
struct QuarnDeviceRegistered {
  int64_t DeviceId = 0;

  static constexpr auto kJson = json::Members(
      json::Member("DeviceId", &QuarnDeviceRegistered::DeviceId, json::kOmitEmpty));
};

// A device type's definition. `Up` holds its jq program and `Meta` its bitmask metadata,
// both base64; the other three are not used.
struct DeviceProfile {
  std::optional<std::string> Profile{};
  std::optional<std::string> Version{};
  std::optional<std::string> Up{};
  std::optional<std::string> Down{};
  std::optional<std::string> Meta{};

  static constexpr auto kJson = json::Members(json::Member("profile", &DeviceProfile::Profile),
                                              json::Member("version", &DeviceProfile::Version),
                                              json::Member("up", &DeviceProfile::Up),
                                              json::Member("down", &DeviceProfile::Down),
                                              json::Member("meta", &DeviceProfile::Meta));
};

// A device's AES-128 key, base64. A secret: never logged.
struct DeviceKey {
  std::string Key{};

  static constexpr auto kJson = json::Members(json::Member("key", &DeviceKey::Key));
};

// A device's version report, as the device sends it.
struct VersionInfo {
  std::string Version{};
  std::string BootloaderVersion{};
  std::optional<std::string> ModemVersion{};

  static constexpr auto kJson =
      json::Members(json::Member("version", &VersionInfo::Version),
                    json::Member("bootloaderVersion", &VersionInfo::BootloaderVersion),
                    json::Member("mdmVersion", &VersionInfo::ModemVersion));
};

// The version report as the platform takes it: the modem's version under another key,
// null when the device sent none.
struct DeviceVersionCheck {
  std::string Version{};
  std::string BootloaderVersion{};
  std::optional<std::string> ModemVersion{};

  static DeviceVersionCheck From(const VersionInfo& report) {
    return {report.Version, report.BootloaderVersion, report.ModemVersion};
  }

  static constexpr auto kJson =
      json::Members(json::Member("version", &DeviceVersionCheck::Version),
                    json::Member("bootloaderVersion", &DeviceVersionCheck::BootloaderVersion),
                    json::Member("modemVersion", &DeviceVersionCheck::ModemVersion));
};

// One entry of a device's activity log. `Meta` is a JSON text, sent as a text.
struct ActivityLog {
  std::string Code{};
  std::optional<int64_t> Time{};
  std::optional<std::string> Meta{};

  static constexpr auto kJson =
      json::Members(json::Member("code", &ActivityLog::Code),
                    json::Member("time", &ActivityLog::Time, json::kOmitEmpty),
                    json::Member("meta", &ActivityLog::Meta, json::kOmitEmpty));
};

}  // namespace tessard::dto
