// The device operations of QuarnIotService; the OTA operations are in quarn_iot_ota.cc.

#include "tessard/quarn/quarn_iot_service.h"

#include <fmt/format.h>

#include "base/http/form.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "tessard/quarn/iot_request.h"

namespace tessard::quarn {
namespace {

namespace json = base::json;

// What the platform records a device created here as.
constexpr int64_t kDeviceType = 8;
// Used both in the creation body and as the DeviceCommunication filter of DeviceExists.
constexpr int64_t kDeviceCommunication = 4;

}  // namespace

// A null result means no device. Otherwise only the page's Count decides, and its list is never
// read. The serial is escaped as a query value, so a blank in it becomes "+".
base::Result<bool> QuarnIotService::DeviceExists(std::string_view serial) const {
  const IotRequest request{.path = IotPath(fmt::format(
                               "/device?euid={}&DeviceCommunication={}", QueryValue(serial),
                               kDeviceCommunication))};
  auto result = FetchResult(httpService, request, ErrorDeviceRetrieval, kContextDeviceRetrieval);
  if (!result) return base::Fail(result.error());
  if (result->is_null()) return false;
  auto page = ReadPage(*result);
  if (!page) return base::Fail(page.error());
  return page->Count > 0;
}

base::Result<std::optional<int64_t>> QuarnIotService::Create(std::string_view serial) const {
  const dto::QuarnDeviceCreate body{.DeviceId = std::nullopt,
                                    .DeviceName = std::string(serial),
                                    .DeviceType = kDeviceType,
                                    .DeviceCommunication = kDeviceCommunication,
                                    .EuId = std::string(serial)};
  const IotRequest request{
      .method = Method::kPost, .path = IotPath("/device/v2"), .body = json::Write(body)};
  auto result = FetchResult(httpService, request, ErrorCreateDeviceRequest, kContextBody);
  if (!result) return base::Fail(result.error());
  // A 200 whose result is null still fails. It is logged and reported as ErrorCreateDevice, not as
  // the request error ErrorCreateDeviceRequest.
  if (result->is_null()) {
    iotLog().Error("Failed to create device");
    return base::Fail(ErrorCreateDevice);
  }
  dto::QuarnDeviceCreate created;
  (void)json::ReadInto(*result, created);  // what does not fit stays empty
  // Returns the DeviceId the platform sent back, which stays empty when the result carries none or
  // it does not decode.
  return created.DeviceId;
}

base::Status QuarnIotService::RegisteredDevice(int64_t deviceId) const {
  const IotRequest request{.method = Method::kPost,
                           .path = IotPath("/registered"),
                           .body = json::Write(dto::QuarnDeviceRegistered{deviceId})};
  auto result = FetchResult(httpService, request, ErrorCreateRegistration, kContextBody);
  if (!result) return base::Fail(result.error());
  // As in Create, a null result after a 200 is logged and fails with its own error,
  // ErrorRegisterDevice.
  if (result->is_null()) {
    iotLog().Error("Failed to register device");
    return base::Fail(ErrorRegisterDevice);
  }
  return base::Ok();
}

// Unlike Deliver, this also logs the reply's status and body at debug level and reports failure as
// false rather than an error. Its attempt count stays at kAttempts.
bool QuarnIotService::SendDeviceUpdate(std::string_view message) const {
  const IotRequest request{
      .method = Method::kPost, .path = IotPath("/update"), .body = std::string(message)};
  const plexo::Reply reply = Send(httpService, request);
  if (reply->Code() != 200) return false;
  iotLog().Debug(kSentLine);
  iotLog().Debug("Response status: [{}]", reply->Code());
  iotLog().Debug("Response body: [{}]", reply->Body());
  return true;
}

base::Result<dto::DeviceProfile> QuarnIotService::GetDeviceProfile(std::string_view serial) const {
  const IotRequest request{.path = IotPath("/device/profile/" + Segment(serial))};
  auto result = FetchResult(httpService, request, ErrorRetrieveProfileRequest, kContextBody);
  if (!result) return base::Fail(result.error());
  // A null result fails with ErrorRetrieveProfile, apart from the request error, so "no profile"
  // and a failed call stay distinguishable.
  if (result->is_null()) return base::Fail(ErrorRetrieveProfile);
  dto::DeviceProfile profile;
  (void)json::ReadInto(*result, profile);
  return profile;
}

base::Result<dto::DeviceKey> QuarnIotService::GetDeviceSecret(std::string_view serial) const {
  const IotRequest request{.path = IotPath("/device/secret/" + Segment(serial))};
  auto result = FetchResult(httpService, request, ErrorRetrieveDeviceKey, kContextBody);
  if (!result) return base::Fail(result.error());
  // Here a null result reuses the request error. The key read below is not logged; the test
  // fixture checks that kDeviceKey never reaches the log or standard output.
  if (result->is_null()) return base::Fail(ErrorRetrieveDeviceKey);
  dto::DeviceKey key;
  (void)json::ReadInto(*result, key);
  return key;
}

base::Result<bool> QuarnIotService::LoginDevice(std::string_view username,
                                                std::string_view password) const {
  // The form's keys in ascending order. The body holds the device's password: the pool of
  // tessard never prints bodies, and nothing here logs it.
  const IotRequest request{
      .method = Method::kPost,
      .path = IotPath("/ota/device/login"),
      .body = fmt::format("password={}&username={}", base::http::FormEscape(password),
                          base::http::FormEscape(username)),
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .attempts = 1};
  // With attempts set to 1 the login is sent once and never retried. The result is true on a 200
  // and an error otherwise, never false.
  auto reply = Exchange(httpService, request, ErrorLoginDevice);
  if (!reply) return base::Fail(reply.error());
  return true;
}

base::Status QuarnIotService::CheckDeviceVersion(std::string_view serial,
                                                 const dto::VersionInfo& report) const {
  // The report is converted by DeviceVersionCheck::From before it is written, and the success line
  // passed here replaces kSentLine.
  const IotRequest request{.method = Method::kPut,
                           .path = IotPath("/device/version/" + Segment(serial) + "/check"),
                           .body = json::Write(dto::DeviceVersionCheck::From(report))};
  return Deliver(httpService, request, ErrorUpdateVersion,
                 "Successfully performed check on device version.");
}

base::Status QuarnIotService::LogActivityLogDevice(std::string_view serial,
                                                   const dto::ActivityLog& entry) const {
  // The serial goes in as one path segment, so a "/" in it becomes "%2F" and cannot add a path
  // level.
  const IotRequest request{.method = Method::kPut,
                           .path = IotPath("/device/activity/log/" + Segment(serial)),
                           .body = json::Write(entry)};
  return Deliver(httpService, request, ErrorLogActivity);
}

}  // namespace tessard::quarn
