/*
 * Implements the device OTA handlers and the id parsing two of them share. createRoutes binds
 * three routes on the group to const members; each reads its path parameters through param, asks
 * the OTA service, and either fills the response or returns an unexpected HttpError that the
 * server writes as the JSON error body. Check and download turn every failure into an error
 * answer, while a state report answers success for any valid id.
 */
#include "tessard/ota/controller/ota_controller.h"

#include <limits>
#include <string>

#include <httplib.h>

#include "base/json/write.h"
#include "base/log.h"
#include "base/parse.h"

namespace tessard::ota {
namespace {

// Fixed texts sent to the device in place of the underlying errors.
const base::Error ErrorEuidRequired("required device euid");
const base::Error ErrorFirmwareUnavailable("failed to retrieve firmware");

// A missing parameter reads as an empty view; the view points into params and lives no longer than
// it.
std::string_view param(const PathParams& params, std::string_view name) {
  const auto found = params.find(name);
  return found == params.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

// For example "42" gives {42, none}, "abc" gives {0, invalid}, and "-99999999999999999999"
// overflows to {INT64_MIN, out of range}.
ParsedDeviceId parseDeviceId(std::string_view text) {
  auto id = base::ParseIntDecimal(text);
  if (id) return {*id, std::nullopt};
  if (id.error().Is(base::ErrorRange)) {
    // The sign alone picks which bound is returned.
    const bool negative = text.starts_with('-');
    return {negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max(),
            base::Errorf("device id \"{}\" out of range", text)};
  }
  return {0, base::Errorf("invalid device id \"{}\"", text)};
}

void otaController::createRoutes() {
  refreshGroup.GET("/ota/check/:euid", [this](const auto& req, auto& res, const auto& params) {
    return checkFirmwareDownload(req, res, params);
  });
  refreshGroup.GET("/ota/:deviceId/:reference",
                   [this](const auto& req, auto& res, const auto& params) {
                     return downloadFirmware(req, res, params);
                   });
  refreshGroup.POST("/ota/:deviceId/:reference",
                    [this](const auto& req, auto& res, const auto& params) {
                      return firmwareDownloadState(req, res, params);
                    });
}

// The request is unused; only the euid path parameter drives the answer.
HandlerResult otaController::checkFirmwareDownload(const httplib::Request&, httplib::Response& res,
                                                   const PathParams& params) const {
  const auto log = base::log::Logger();
  const std::string_view euid = param(params, "euid");
  // An empty euid is answered 400 before the service is asked.
  if (euid.empty()) {
    log.Error("Device euid required");
    return std::unexpected(common::BadRequest(common::kReqDeviceEuid, ErrorEuidRequired));
  }
  auto update = otaService.CheckForUpdate(euid);
  // Any service failure becomes 406 GENERAL_ERROR with the service's own error text.
  if (!update) {
    log.Error("General error checking for update. [{}]", update.error());
    return std::unexpected(common::StatusNotAcceptable(common::kGeneralError, update.error()));
  }
  res.status = 200;
  res.set_content(base::json::Write(*update), "application/json");
  return {};
}

HandlerResult otaController::downloadFirmware(const httplib::Request& req, httplib::Response& res,
                                              const PathParams& params) const {
  const auto log = base::log::Logger();
  const ParsedDeviceId id = parseDeviceId(param(params, "deviceId"));
  // A bad id is answered 400; the log shows the value read, 0 or a bound.
  if (id.error) {
    log.Error("Device ID required [{}]. [{}]", id.value, *id.error);
    return std::unexpected(common::BadRequest(common::kInvalidDeviceId, id.error));
  }
  const std::string_view reference = param(params, "reference");
  log.Info("Device ID [{}] download requested.", id.value);

  // Three outcomes: an error (404 for an unknown device, else 406), false (406 NOT_IN_OTA_WINDOW),
  // or true, which goes on to the image.
  auto allowed = otaService.DeviceInUpgradeWindow(id.value, reference);
  if (!allowed) {
    if (allowed.error().Is(service::ErrorUnknownDevice)) {
      log.Error("Unknown device [{}]. [{}]", id.value, allowed.error());
      return std::unexpected(common::EntityNotFound(common::kUnknownDevice, allowed.error()));
    }
    log.Error("General error checking OTA window for [{}]. [{}]", id.value, allowed.error());
    return std::unexpected(common::StatusNotAcceptable(common::kGeneralError, allowed.error()));
  }
  if (!*allowed) {
    // The trailing "[<nil>]" is literal text in the log line.
    log.Error("Update not allowed for device [{}]. [<nil>]", id.value);
    return std::unexpected(common::StatusNotAcceptable(common::kNotInOtaWindow));
  }

  log.Info("Retrieving device firmware for [{}].", id.value);
  // Only reached when the window check returned true.
  auto firmware = otaService.GetFirmware(id.value, reference);
  // The device gets 404 with the fixed error; the service's own error reaches only the log.
  if (!firmware) {
    log.Error("Failed to retrieve firmware for [{}]-[{}]. [{}]", id.value, reference,
              firmware.error());
    return std::unexpected(
        common::EntityNotFound(common::kFailedRetrieveFirmware, ErrorFirmwareUnavailable));
  }
  // httplib would answer a Range header with "200 OK" and a part of the image, which the
  // device would flash as a corrupt one: the answer is always the whole image. The request
  // object is the server's own and not const there.
  const_cast<httplib::Request&>(req).ranges.clear();
  res.status = 200;
  // As set_content does, without copying the image: httplib writes Content-Length from the
  // body itself, and one set by hand as well would be sent twice.
  res.body = std::move(*firmware);
  res.set_header("Content-Type", "application/octet-stream");
  return {};
}

HandlerResult otaController::firmwareDownloadState(const httplib::Request& req,
                                                   httplib::Response& res,
                                                   const PathParams& params) const {
  // Id parsing is the only check; the reference and the query values go to the service as they
  // are.
  const ParsedDeviceId id = parseDeviceId(param(params, "deviceId"));
  if (id.error) return std::unexpected(common::BadRequest(common::kInvalidDeviceId, id.error));
  // httplib leaves "+" as it is in query values; devices send form encoding.
  const std::string state = queryValue(req.target, "state");
  const std::string version = queryValue(req.target, "version");
  const std::string error = queryValue(req.target, "error");
  const std::string bootloader = queryValue(req.target, "bootloaderVersion");
  // The device is told success whether or not the report got through.
  (void)otaService.UpdateOtaState(id.value, param(params, "reference"), state, version, error,
                                  bootloader);
  const auto log = base::log::Logger();
  // State and version are logged even when empty.
  log.Info("OTA Firmware state now [{}]. Version received [{}]", state, version);
  // The error is logged only when the device reported one.
  if (!error.empty()) log.Info("OTA Firmware reported error [{}].", error);
  res.status = 200;
  res.set_content(R"({"result":true})", "application/json");
  return {};
}

}  // namespace tessard::ota
