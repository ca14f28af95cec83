#pragma once

// IQuarnService: what every part of tessard uses of the platform's IoT service (device
// look-up, creation and registration, keys and definitions, version and activity reports,
// forwarding ready messages, device logins, and the OTA operations). Implementations may
// be called from any number of threads at once.
//
// Results: a flag or value, an optional one where the platform may have nothing, and a
// base::Error where the call failed. Where an operation also has a failure value (false,
// the count -1), an error stands for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tessard/dto/device.h"
#include "tessard/dto/ota.h"

namespace tessard::quarn {

class IQuarnService {
 public:
  virtual ~IQuarnService() = default;

  // Reports a device's versions.
  [[nodiscard]] virtual base::Status CheckDeviceVersion(std::string_view serial,
                                                        const dto::VersionInfo& report) const = 0;
  // The update waiting for the device; none when there is none.
  [[nodiscard]] virtual base::Result<std::optional<dto::DeviceOtaUpdate>> CheckForUpdate(
      std::string_view euid) const = 0;
  // True when the platform completed the task; false (never an error) when it did not.
  [[nodiscard]] virtual base::Result<bool> CompleteFirmwareTask(int64_t firmwareId) const = 0;
  [[nodiscard]] virtual base::Result<bool> CompleteScheduleTask(int64_t scheduleId) const = 0;
  // The new device's id, which the platform may leave out.
  [[nodiscard]] virtual base::Result<std::optional<int64_t>> Create(
      std::string_view serial) const = 0;
  // Nothing is sent for an empty list.
  [[nodiscard]] virtual base::Status DeleteOtaScheduleLinks(const std::vector<int64_t>& ids,
                                                            std::string_view userId) const = 0;
  [[nodiscard]] virtual base::Result<bool> DeviceExists(std::string_view serial) const = 0;
  [[nodiscard]] virtual base::Result<bool> DeviceInUpgradeWindow(
      int64_t deviceId, std::string_view reference) const = 0;
  // The number of schedules evaluated; an error stands for -1.
  [[nodiscard]] virtual base::Result<int64_t> EvaluateOtaSchedules() const = 0;
  // One page of the pending links, in the platform's order; empty past the last page.
  [[nodiscard]] virtual base::Result<std::vector<dto::ScheduleOtaLink>>
  FindPendingOtaSchedulesByFirmware(int64_t firmwareId, int64_t offset, int64_t limit) const = 0;
  [[nodiscard]] virtual base::Result<std::vector<dto::ScheduleOtaLink>>
  FindPendingOtaSchedulesBySchedule(int64_t scheduleId, int64_t offset, int64_t limit) const = 0;
  // Returned whenever no error is.
  [[nodiscard]] virtual base::Result<dto::DeviceProfile> GetDeviceProfile(
      std::string_view serial) const = 0;
  // The device's AES key; returned whenever no error is. A secret: callers never log it.
  [[nodiscard]] virtual base::Result<dto::DeviceKey> GetDeviceSecret(
      std::string_view serial) const = 0;
  // The firmware image, byte for byte.
  [[nodiscard]] virtual base::Result<std::string> GetFirmware(
      int64_t deviceId, std::string_view reference) const = 0;
  [[nodiscard]] virtual base::Status LogActivityLogDevice(std::string_view serial,
                                                          const dto::ActivityLog& entry) const = 0;
  // True when the platform accepts the device's login; an error stands for false.
  [[nodiscard]] virtual base::Result<bool> LoginDevice(std::string_view username,
                                                       std::string_view password) const = 0;
  [[nodiscard]] virtual base::Status RegisteredDevice(int64_t deviceId) const = 0;
  // Posts a ready message unchanged; true only when the platform took it.
  [[nodiscard]] virtual bool SendDeviceUpdate(std::string_view message) const = 0;
  [[nodiscard]] virtual base::Result<bool> UpdateFirmwareDownloadState(
      const dto::FirmwareUpdateState& state) const = 0;
  // Nothing is sent for an empty list.
  [[nodiscard]] virtual base::Status UpdateOtaScheduleLinks(
      const std::vector<dto::ScheduleOtaLink>& links, std::string_view userId) const = 0;
};

}  // namespace tessard::quarn
