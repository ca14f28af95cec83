#pragma once

// What the device OTA API answers devices with: IOTAService, the announcement record
// DeviceFirmwareUpdate (also the payload of the retained MQTT announcement), and the error
// values of the OTA services and test cases.
//
// Implementations are called from many request threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"

namespace tessard::service {

// An update on offer. An absent field is left out of the JSON; a present one is written
// even when empty or zero. {"path":""} means no update waits.
struct DeviceFirmwareUpdate {
  std::optional<std::string> Path{};
  std::optional<std::string> Version{};
  std::optional<int64_t> Start{};

  static constexpr auto kJson = base::json::Members(
      base::json::Member("path", &DeviceFirmwareUpdate::Path, base::json::kOmitEmpty),
      base::json::Member("version", &DeviceFirmwareUpdate::Version, base::json::kOmitEmpty),
      base::json::Member("start", &DeviceFirmwareUpdate::Start, base::json::kOmitEmpty));

  bool operator==(const DeviceFirmwareUpdate&) const = default;
};

// The download route of a device and schedule: "/nb-iot/device/v1/ota/<id>/<reference>".
[[nodiscard]] std::string firmwarePath(int64_t deviceId, std::string_view reference);

inline const base::Error ErrorUnknownDevice("unknown device");
inline const base::Error VersionExpected("version expected");
inline const base::Error VersionMismatchError("version mismatch");
inline const base::Error IncorrectFamilyError("family incorrect");
inline const base::Error IncorrectPCBError("pcb incorrect");
inline const base::Error CRCCalculationError("crc calcuration error");

class IOTAService {
 public:
  virtual ~IOTAService() = default;

  [[nodiscard]] virtual base::Result<DeviceFirmwareUpdate> CheckForUpdate(
      std::string_view euid) const = 0;
  [[nodiscard]] virtual base::Result<bool> DeviceInUpgradeWindow(
      int64_t deviceId, std::string_view reference) const = 0;
  // The image byte for byte.
  [[nodiscard]] virtual base::Result<std::string> GetFirmware(int64_t deviceId,
                                                              std::string_view reference) const = 0;
  [[nodiscard]] virtual base::Status UpdateOtaState(int64_t deviceId, std::string_view reference,
                                                    std::string_view state,
                                                    std::string_view version,
                                                    std::string_view error,
                                                    std::string_view bootloaderVersion) const = 0;
};

}  // namespace tessard::service
