#pragma once

// The OTA records of the platform's IoT service: a device's pending update, the state a
// device reports during an update, and the pending links of an OTA schedule. Plain values,
// read and written through base/json (see envelope.h for the reading rules); written with
// their members in the order below.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.h"

namespace tessard::dto {

namespace json = base::json;

// The update waiting for a device; also the argument text of the announcement job.
struct DeviceOtaUpdate {
  std::string Euid{};
  int64_t DeviceId = 0;
  int64_t ReferenceId = 0;
  std::string Version{};
  int64_t Start = 0;
  int64_t FirmwareId = 0;

  static constexpr auto kJson =
      json::Members(json::Member("euid", &DeviceOtaUpdate::Euid),
                    json::Member("deviceId", &DeviceOtaUpdate::DeviceId),
                    json::Member("referenceId", &DeviceOtaUpdate::ReferenceId),
                    json::Member("version", &DeviceOtaUpdate::Version),
                    json::Member("start", &DeviceOtaUpdate::Start),
                    json::Member("firmwareId", &DeviceOtaUpdate::FirmwareId));
};

// A device's report on an update; the optional members are left out when absent.
struct FirmwareUpdateState {
  int64_t DeviceId = 0;
  std::string ReferenceId{};
  std::string State{};
  std::optional<std::string> Error{};
  std::optional<std::string> Version{};
  std::optional<std::string> BootloaderVersion{};

  static constexpr auto kJson = json::Members(
      json::Member("deviceId", &FirmwareUpdateState::DeviceId),
      json::Member("referenceId", &FirmwareUpdateState::ReferenceId),
      json::Member("state", &FirmwareUpdateState::State),
      json::Member("error", &FirmwareUpdateState::Error, json::kOmitEmpty),
      json::Member("version", &FirmwareUpdateState::Version, json::kOmitEmpty),
      json::Member("bootloaderVersion", &FirmwareUpdateState::BootloaderVersion,
                   json::kOmitEmpty));
};

struct Device {
  std::string Euid{};

  static constexpr auto kJson = json::Members(json::Member("euid", &Device::Euid));

  friend bool operator==(const Device&, const Device&) = default;
};

// One pending link of an OTA schedule; an absent device is written as null.
struct ScheduleOtaLink {
  int64_t Id = 0;
  int64_t DeviceId = 0;
  int64_t ScheduleId = 0;
  int64_t FirmwareId = 0;
  std::optional<dto::Device> Device{};

  static constexpr auto kJson =
      json::Members(json::Member("id", &ScheduleOtaLink::Id),
                    json::Member("deviceId", &ScheduleOtaLink::DeviceId),
                    json::Member("scheduleId", &ScheduleOtaLink::ScheduleId),
                    json::Member("firmwareId", &ScheduleOtaLink::FirmwareId),
                    json::Member("device", &ScheduleOtaLink::Device));

  friend bool operator==(const ScheduleOtaLink&, const ScheduleOtaLink&) = default;
};

}  // namespace tessard::dto
