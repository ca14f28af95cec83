#pragma once

// The OTA test harness: one real device driven through an update, or through one chosen
// failure, without the platform. A case answers the update checks with its announcement
// (path "/nb-iot/device/v1/ota/1/1"), alters the firmware the device downloads, and compares
// the device's state reports with the sequence it expects; a report out of sequence is
// logged at error level and never changes the device's answer.
//
//   APP_TEST_MODE case                      image                      expected reports
//   "crc"         CRCErrorTest              first 384 bytes, as is     failure, "invalid_crc"
//   "pcb"         IncorrectPCBTest          pcb "badpcb", 384 bytes    failure, "invalid_pcb"
//   "family"      IncorrectFamliyTest       family "morvet", 384 bytes failure, "invalid_family"
//   "flash"       CRCFlashErrorTest         unchanged                  failure, "invalid_flash_crc"
//   "check"       CheckErrorTest            "no update available"      none (ignored)
//   "download"    FailFirmwareDownloadTest  "no update available"      3 x downloading, error
//   any other     GenericTestCase           unchanged                  downloading ... done
// Init publishes the retained announcement, except "check", which withdraws it. The generic
// case withdraws it after a "done" with the offered version; the failure cases after a
// failure report with their code (or none), and again on every such report.
//
// Threads: device requests call a case at once. euid, lastState and stateCount are guarded
// by one mutex per case, held across a withdrawal (reports are rare). The publisher must
// outlive the case. One case per process, never reset.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tessard/service/mqtt_publisher.h"
#include "tessard/service/ota_service.h"

namespace tessard::service {

// A report out of sequence: "expected <expected> found <state>".
struct StateError {
  std::string expected;
  std::string state;
  [[nodiscard]] base::Error Error() const;
};

class ITestCase {
 public:
  virtual ~ITestCase() = default;

  [[nodiscard]] virtual base::Result<DeviceFirmwareUpdate> CheckForUpdate(
      std::string_view euid) = 0;
  [[nodiscard]] virtual base::Result<bool> DeviceInUpgradeWindow(int64_t deviceId,
                                                                 std::string_view reference) = 0;
  [[nodiscard]] virtual base::Status HandleUpdateState(int64_t deviceId, std::string_view reference,
                                                       std::string_view state,
                                                       std::string_view version,
                                                       std::string_view error,
                                                       std::string_view bootloaderVersion) = 0;
  virtual void Init() = 0;
  [[nodiscard]] virtual base::Result<std::string> ManipulateFirmware(std::string image) = 0;
  [[nodiscard]] virtual base::Status UpdateOtaState(int64_t deviceId, std::string_view reference,
                                                    std::string_view state,
                                                    std::string_view version,
                                                    std::string_view error,
                                                    std::string_view bootloaderVersion) = 0;
};

// What start-up gives a case.
struct TestCaseSettings {
  std::string euid;     // APP_TEST_EUID
  std::string version;  // APP_TEST_VERSION
  int64_t deviceId = 1;
  std::string reference = "1";
  int64_t start = 123456789;
};

// The base of every case: the generic sequence, an image unchanged, always in the window.
class GenericTestCase : public ITestCase {
 public:
  GenericTestCase(const MqttPublisher& publisher, const TestCaseSettings& settings);

  // Keeps `euid` and answers the test announcement; never an error.
  [[nodiscard]] base::Result<DeviceFirmwareUpdate> CheckForUpdate(std::string_view euid) override;
  [[nodiscard]] base::Result<bool> DeviceInUpgradeWindow(int64_t deviceId,
                                                         std::string_view reference) override;
  [[nodiscard]] base::Status HandleUpdateState(int64_t deviceId, std::string_view reference,
                                               std::string_view state, std::string_view version,
                                               std::string_view error,
                                               std::string_view bootloaderVersion) override;
  // Publishes the announcement for the case's euid.
  void Init() override;
  [[nodiscard]] base::Result<std::string> ManipulateFirmware(std::string image) override;
  // HandleUpdateState; its error is logged and never returned.
  [[nodiscard]] base::Status UpdateOtaState(int64_t deviceId, std::string_view reference,
                                            std::string_view state, std::string_view version,
                                            std::string_view error,
                                            std::string_view bootloaderVersion) override;

 protected:
  [[nodiscard]] DeviceFirmwareUpdate announcement() const;
  // Withdraws the announcement of `euid`; call with mu held.
  void withdraw();

  const MqttPublisher& pubisher;
  const int64_t deviceId;
  const std::string reference;
  const std::string version;
  const int64_t start;

  std::mutex mu;  // guards the three below
  std::string euid;
  std::string lastState;
  int64_t stateCount = 0;
};

// The crc, pcb, family and flash cases: a failure report with `code` (or none) withdraws.
class FailureTestCase : public GenericTestCase {
 public:
  struct Expectation {
    std::string_view code;     // "invalid_crc"
    const base::Error& error;  // returned for another code
  };
  FailureTestCase(const MqttPublisher& publisher, const TestCaseSettings& settings,
                  Expectation expected)
      : GenericTestCase(publisher, settings), expected_(expected) {}

  [[nodiscard]] base::Status HandleUpdateState(int64_t deviceId, std::string_view reference,
                                               std::string_view state, std::string_view version,
                                               std::string_view error,
                                               std::string_view bootloaderVersion) override;

 private:
  Expectation expected_;
};

class CRCErrorTest final : public FailureTestCase {
 public:
  CRCErrorTest(const MqttPublisher& publisher, const TestCaseSettings& settings)
      : FailureTestCase(publisher, settings, {"invalid_crc", CRCCalculationError}) {}
  [[nodiscard]] base::Result<std::string> ManipulateFirmware(std::string image) override;
};

class IncorrectPCBTest final : public FailureTestCase {
 public:
  IncorrectPCBTest(const MqttPublisher& publisher, const TestCaseSettings& settings)
      : FailureTestCase(publisher, settings, {"invalid_pcb", IncorrectPCBError}) {}
  [[nodiscard]] base::Result<std::string> ManipulateFirmware(std::string image) override;
};

class IncorrectFamliyTest final : public FailureTestCase {
 public:
  IncorrectFamliyTest(const MqttPublisher& publisher, const TestCaseSettings& settings)
      : FailureTestCase(publisher, settings, {"invalid_family", IncorrectFamilyError}) {}
  [[nodiscard]] base::Result<std::string> ManipulateFirmware(std::string image) override;
};

class CRCFlashErrorTest final : public FailureTestCase {
 public:
  CRCFlashErrorTest(const MqttPublisher& publisher, const TestCaseSettings& settings)
      : FailureTestCase(publisher, settings, {"invalid_flash_crc", CRCCalculationError}) {}
};

// Withdraws at start, refuses every download and ignores every report.
class CheckErrorTest final : public GenericTestCase {
 public:
  using GenericTestCase::GenericTestCase;
  void Init() override;
  [[nodiscard]] base::Result<std::string> ManipulateFirmware(std::string image) override;
  [[nodiscard]] base::Status HandleUpdateState(int64_t, std::string_view, std::string_view,
                                               std::string_view, std::string_view,
                                               std::string_view) override {
    return base::Ok();
  }
  [[nodiscard]] base::Status UpdateOtaState(int64_t, std::string_view, std::string_view,
                                            std::string_view, std::string_view,
                                            std::string_view) override {
    return base::Ok();
  }
};

// Refuses every download and expects three "downloading" reports, then failures.
class FailFirmwareDownloadTest final : public GenericTestCase {
 public:
  using GenericTestCase::GenericTestCase;
  [[nodiscard]] base::Result<std::string> ManipulateFirmware(std::string image) override;
  [[nodiscard]] base::Status HandleUpdateState(int64_t deviceId, std::string_view reference,
                                               std::string_view state, std::string_view version,
                                               std::string_view error,
                                               std::string_view bootloaderVersion) override;
};

inline const base::Error ErrorNoUpdateAvailable("no update available");
// The length the crc, pcb and family cases cut or pad every image to.
inline constexpr std::size_t kCutImageSize = 384;

// The case that `mode` names exactly (the table above); any other text the generic case.
[[nodiscard]] std::unique_ptr<ITestCase> newTestCase(std::string_view mode,
                                                     const MqttPublisher& publisher,
                                                     const TestCaseSettings& settings);

}  // namespace tessard::service
