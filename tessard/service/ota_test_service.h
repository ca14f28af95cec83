#pragma once

// OtaTestService: the OTA service of the test harness. The firmware is the local file,
// read whole and anew on every download (so a changed file is served without a restart),
// then altered by the case; everything else is the case's answer, unchanged.
//
// The case must outlive the service. Safe from any thread as far as the case is (test_case.h).

#include <string>

#include "tessard/service/ota_service.h"
#include "tessard/service/test_case.h"

namespace tessard::service {

class OtaTestService final : public IOTAService {
 public:
  OtaTestService(std::string firmwareFile, ITestCase& testCase)
      : firmwareFile_(std::move(firmwareFile)), testCase_(testCase) {}

  [[nodiscard]] base::Result<DeviceFirmwareUpdate> CheckForUpdate(
      std::string_view euid) const override;
  [[nodiscard]] base::Result<bool> DeviceInUpgradeWindow(int64_t deviceId,
                                                         std::string_view reference) const override;
  // A file that cannot be read is the error "open <file>: <cause>" or "read <file>: <cause>".
  [[nodiscard]] base::Result<std::string> GetFirmware(int64_t deviceId,
                                                      std::string_view reference) const override;
  [[nodiscard]] base::Status UpdateOtaState(int64_t deviceId, std::string_view reference,
                                            std::string_view state, std::string_view version,
                                            std::string_view error,
                                            std::string_view bootloaderVersion) const override;

 private:
  const std::string firmwareFile_;
  ITestCase& testCase_;
};

// The whole file, byte for byte.
[[nodiscard]] base::Result<std::string> readWholeFile(const std::string& path);

}  // namespace tessard::service
