/*
 * Adapts the platform client to IOTAService. CheckForUpdate turns an optional schedule link into
 * the announcement record, while the window and firmware calls pass straight through.
 * UpdateOtaState builds a state report with optional texts, sends it and prints a line.
 */
#include "tessard/service/ota_quarn_service.h"

#include <fmt/format.h>

#include "base/stdout_lines.h"

namespace tessard::service {
namespace {

std::optional<std::string> presentUnlessEmpty(std::string_view text) {
  // An empty text becomes nullopt so that its field is left out of the report's JSON.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::string firmwarePath(int64_t deviceId, std::string_view reference) {
  // For device 12 and reference "7" this gives "/nb-iot/device/v1/ota/12/7".
  return fmt::format("/nb-iot/device/v1/ota/{}/{}", deviceId, reference);
}

base::Result<DeviceFirmwareUpdate> OtaQuarnService::CheckForUpdate(std::string_view euid) const {
  auto pending = quarnService_.CheckForUpdate(euid);
  // A failed platform call returns its error unchanged.
  if (!pending) return base::Fail(pending.error());
  // A present but empty path writes {"path":""}; Version and Start stay absent and are omitted.
  if (!*pending) return DeviceFirmwareUpdate{.Path = std::string()};
  const dto::DeviceOtaUpdate& link = **pending;
  // The numeric reference id is turned into text; a referenceId of 7 gives the path segment "7".
  return DeviceFirmwareUpdate{.Path = firmwarePath(link.DeviceId, std::to_string(link.ReferenceId)),
                              .Version = link.Version,
                              .Start = link.Start};
}

base::Result<bool> OtaQuarnService::DeviceInUpgradeWindow(int64_t deviceId,
                                                          std::string_view reference) const {
  return quarnService_.DeviceInUpgradeWindow(deviceId, reference);
}

base::Result<std::string> OtaQuarnService::GetFirmware(int64_t deviceId,
                                                       std::string_view reference) const {
  return quarnService_.GetFirmware(deviceId, reference);
}

base::Status OtaQuarnService::UpdateOtaState(int64_t deviceId, std::string_view reference,
                                             std::string_view state, std::string_view version,
                                             std::string_view error,
                                             std::string_view bootloaderVersion) const {
  const dto::FirmwareUpdateState report{.DeviceId = deviceId,
                                        .ReferenceId = std::string(reference),
                                        .State = std::string(state),
                                        .Error = presentUnlessEmpty(error),
                                        .Version = presentUnlessEmpty(version),
                                        .BootloaderVersion = presentUnlessEmpty(bootloaderVersion)};
  auto sent = quarnService_.UpdateFirmwareDownloadState(report);
  base::Print("Setting device [{}] state to [{}] for [{}]\n", deviceId, state, reference);
  if (!sent) return base::Fail(sent.error());
  return base::Ok();
}

}  // namespace tessard::service
