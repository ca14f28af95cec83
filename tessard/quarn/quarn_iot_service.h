#pragma once

// QuarnIotService: IQuarnService over the platform pool. Every operation sends one request
// to a path under "/quarnservice/iot" (texts from outside escaped as one path segment or as
// a query value, never able to reach another path) with 3 attempts (LoginDevice: 1), and
// succeeds only on HTTP status 200: any other answer, 201, 204, 404 and the pool's 513 and
// 514 included, fails with the operation's error below, without a cause and without a log
// line. The platform's "rc" is never looked at.
//
// Operations that read data decode the envelope; a body that does not decode is logged
// ("Could not unmarshal Quarn generic result frame. [...]") and returned wrapped in the
// operation's context. An envelope without "result" (or with null) takes the operation's
// own rule. The rest of "result" is read leniently: members that do not fit keep their
// empty values. List pages are the exception: a page that does not read fails (module
// "pagination" on their log lines).
//
// Log lines carry the module "quarn-iot"; success lines are at debug level. Nothing logged
// or printed holds the pool's credential, a device key or a device's password.
//
// Lifetime and threads: holds only a reference to the pool, which must outlive it; no
// other state, so every operation may be called from any number of threads at once, each
// blocking only its caller until its reply.

#include "plexo/http_service_pool/http_service_pool.h"
#include "tessard/quarn/quarn_service.h"

namespace tessard::quarn {

// Answers other than 200, per operation.
inline const base::Error ErrorDeviceRetrieval("failed execute device retrieval");
inline const base::Error ErrorCreateDeviceRequest("failed execute create device");
inline const base::Error ErrorCreateRegistration("could not create registration");
inline const base::Error ErrorRetrieveProfileRequest("failed retireve device profile");
inline const base::Error ErrorRetrieveDeviceKey("failed retrieve device key");
inline const base::Error ErrorLoginDevice("failed to login device");
inline const base::Error ErrorUpdateVersion("failed update version information");
inline const base::Error ErrorLogActivity("failed to log activity log");
inline const base::Error ErrorCheckForUpdate("failed check for update");
inline const base::Error ErrorValidateUpgradeWindow("failed validate upgrade window");
inline const base::Error ErrorRetrieveFirmware("failed retrieve firmware");
inline const base::Error ErrorSendDeviceUpdate("failed send device update");
inline const base::Error ErrorEvaluateSchedules("failed to evaluate schedules");
inline const base::Error ErrorScheduleLinkRetrieval("failed execute ota schedule link retrieval");
inline const base::Error ErrorScheduleLinks("failed");

// A 200 answer whose "result" is missing or null, where that is a failure.
inline const base::Error ErrorCreateDevice("failed create device");
inline const base::Error ErrorRegisterDevice("failed register device");
inline const base::Error ErrorRetrieveProfile("failed retrieve device profile");
inline const base::Error ErrorNoEvaluation("expect count to be zero");

// The context of a body that does not decode as the envelope (its error is the cause).
inline constexpr std::string_view kContextBody = "could not parse unmarshal body response";
inline constexpr std::string_view kContextDeviceRetrieval = "failed unmarshal device retrieval";
// The context of a list page that does not decode, and of its items.
inline constexpr std::string_view kContextPage = "failed unmarshal pagination list";
inline constexpr std::string_view kContextPageItems = "failed unmarshal pagination items";

class QuarnIotService final : public IQuarnService {
 public:
  explicit QuarnIotService(plexo::HttpServicePool& httpService) : httpService(httpService) {}

  base::Status CheckDeviceVersion(std::string_view serial,
                                  const dto::VersionInfo& report) const override;
  base::Result<std::optional<dto::DeviceOtaUpdate>> CheckForUpdate(
      std::string_view euid) const override;
  base::Result<bool> CompleteFirmwareTask(int64_t firmwareId) const override;
  // Also writes "complete schedule taks <id>" to standard output, before the request.
  base::Result<bool> CompleteScheduleTask(int64_t scheduleId) const override;
  base::Result<std::optional<int64_t>> Create(std::string_view serial) const override;
  base::Status DeleteOtaScheduleLinks(const std::vector<int64_t>& ids,
                                      std::string_view userId) const override;
  base::Result<bool> DeviceExists(std::string_view serial) const override;
  base::Result<bool> DeviceInUpgradeWindow(int64_t deviceId,
                                           std::string_view reference) const override;
  base::Result<int64_t> EvaluateOtaSchedules() const override;
  base::Result<std::vector<dto::ScheduleOtaLink>> FindPendingOtaSchedulesByFirmware(
      int64_t firmwareId, int64_t offset, int64_t limit) const override;
  base::Result<std::vector<dto::ScheduleOtaLink>> FindPendingOtaSchedulesBySchedule(
      int64_t scheduleId, int64_t offset, int64_t limit) const override;
  base::Result<dto::DeviceProfile> GetDeviceProfile(std::string_view serial) const override;
  base::Result<dto::DeviceKey> GetDeviceSecret(std::string_view serial) const override;
  base::Result<std::string> GetFirmware(int64_t deviceId,
                                        std::string_view reference) const override;
  base::Status LogActivityLogDevice(std::string_view serial,
                                    const dto::ActivityLog& entry) const override;
  base::Result<bool> LoginDevice(std::string_view username,
                                 std::string_view password) const override;
  base::Status RegisteredDevice(int64_t deviceId) const override;
  bool SendDeviceUpdate(std::string_view message) const override;
  base::Result<bool> UpdateFirmwareDownloadState(
      const dto::FirmwareUpdateState& state) const override;
  base::Status UpdateOtaScheduleLinks(const std::vector<dto::ScheduleOtaLink>& links,
                                      std::string_view userId) const override;

 private:
  // One page of links from `path` (with its query): an empty list for a null "result".
  base::Result<std::vector<dto::ScheduleOtaLink>> getOtaScheduleLinks(
      const std::string& path) const;
  // A PUT without body to `path`: true on 200, else false and never an error.
  bool completeTask(const std::string& path) const;

  plexo::HttpServicePool& httpService;
};

}  // namespace tessard::quarn
