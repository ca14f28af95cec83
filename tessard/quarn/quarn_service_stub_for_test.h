/*
 * An IQuarnService double with no state and no pool behind it: each override ignores its arguments
 * and answers at once, so a test can subclass it and replace only the operations it expects, while
 * any other call fails in a way the test can see.
 */
#pragma once

// QuarnServiceStub: an IQuarnService that sends nothing and fails every operation (false,
// -1, or the error "not expected in this test"), for unit tests that override the few
// operations the component under test calls. Tests only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessard/quarn/quarn_service.h"

namespace tessard::quarn::testing {

// An inline variable, so every test file that includes this header shares one object, and a
// failure that reaches an operation nobody overrode always carries this same error text.
inline const base::Error ErrorNotExpected("not expected in this test");

// Left non-final, unlike QuarnIotService, so that tests can derive from it and override single
// methods.
class QuarnServiceStub : public IQuarnService {
 public:
  base::Status CheckDeviceVersion(std::string_view, const dto::VersionInfo&) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Result<std::optional<dto::DeviceOtaUpdate>> CheckForUpdate(
      std::string_view) const override {
    return base::Fail(ErrorNotExpected);
  }
  // The two task completions fail with the value false rather than an error; per the interface,
  // false means the platform did not complete the task, so a caller takes this as an ordinary
  // refusal.
  base::Result<bool> CompleteFirmwareTask(int64_t) const override { return false; }
  base::Result<bool> CompleteScheduleTask(int64_t) const override { return false; }
  base::Result<std::optional<int64_t>> Create(std::string_view) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Status DeleteOtaScheduleLinks(const std::vector<int64_t>&,
                                      std::string_view) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Result<bool> DeviceExists(std::string_view) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Result<bool> DeviceInUpgradeWindow(int64_t, std::string_view) const override {
    return base::Fail(ErrorNotExpected);
  }
  // Fails with an error, which the interface treats as standing for the count -1.
  base::Result<int64_t> EvaluateOtaSchedules() const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Result<std::vector<dto::ScheduleOtaLink>> FindPendingOtaSchedulesByFirmware(
      int64_t, int64_t, int64_t) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Result<std::vector<dto::ScheduleOtaLink>> FindPendingOtaSchedulesBySchedule(
      int64_t, int64_t, int64_t) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Result<dto::DeviceProfile> GetDeviceProfile(std::string_view) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Result<dto::DeviceKey> GetDeviceSecret(std::string_view) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Result<std::string> GetFirmware(int64_t, std::string_view) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Status LogActivityLogDevice(std::string_view, const dto::ActivityLog&) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Result<bool> LoginDevice(std::string_view, std::string_view) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Status RegisteredDevice(int64_t) const override { return base::Fail(ErrorNotExpected); }
  // SendDeviceUpdate returns a plain bool, so false is the only failure it can report.
  bool SendDeviceUpdate(std::string_view) const override { return false; }
  base::Result<bool> UpdateFirmwareDownloadState(const dto::FirmwareUpdateState&) const override {
    return base::Fail(ErrorNotExpected);
  }
  base::Status UpdateOtaScheduleLinks(const std::vector<dto::ScheduleOtaLink>&,
                                      std::string_view) const override {
    return base::Fail(ErrorNotExpected);
  }
};

}  // namespace tessard::quarn::testing
