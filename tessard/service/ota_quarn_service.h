#pragma once

// OtaQuarnService: the production OTA service, over the platform's OTA operations. A pending
// schedule link becomes the announcement {"path":"/nb-iot/device/v1/ota/<device>/<ref>",
// "version":..., "start":...}; none becomes {"path":""}. The platform client's errors are
// returned unchanged.
//
// Holds only the client, which must outlive it; safe for any number of threads.

#include "tessard/quarn/quarn_service.h"
#include "tessard/service/ota_service.h"

namespace tessard::service {

class OtaQuarnService final : public IOTAService {
 public:
  explicit OtaQuarnService(const quarn::IQuarnService& quarnService)
      : quarnService_(quarnService) {}

  [[nodiscard]] base::Result<DeviceFirmwareUpdate> CheckForUpdate(
      std::string_view euid) const override;
  [[nodiscard]] base::Result<bool> DeviceInUpgradeWindow(int64_t deviceId,
                                                         std::string_view reference) const override;
  [[nodiscard]] base::Result<std::string> GetFirmware(int64_t deviceId,
                                                      std::string_view reference) const override;
  // Passes the report on (empty error, version and bootloader version left out), then prints
  // "Setting device [<id>] state to [<state>] for [<reference>]" on standard output, also
  // when the platform refused it; returns the platform's error.
  [[nodiscard]] base::Status UpdateOtaState(int64_t deviceId, std::string_view reference,
                                            std::string_view state, std::string_view version,
                                            std::string_view error,
                                            std::string_view bootloaderVersion) const override;

 private:
  const quarn::IQuarnService& quarnService_;
};

}  // namespace tessard::service
