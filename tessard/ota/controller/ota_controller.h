#pragma once

// otaController: the device OTA API under the group "/nb-iot/device/v1":
//   GET  /ota/check/:euid            checkFirmwareDownload   the announcement, {"path":""} for none
//   GET  /ota/:deviceId/:reference   downloadFirmware        the whole image, if in the window
//   POST /ota/:deviceId/:reference   firmwareDownloadState   a report in the query string
// Error answers are the JSON bodies of common/error_body.h; each failing request is logged at
// error level, except a bad id in a state report and a refused report, which the device never
// learns of.
//
// Built once at start-up; the server, the group and the service must outlive it. The handlers
// keep no state and run on any number of request threads at once.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "tessard/ota/controller/web_server.h"
#include "tessard/service/ota_service.h"

namespace tessard::ota {

// A device id from a path: optional sign and decimal digits within 64 bits. On failure the
// error is `invalid device id "<text>"` or `device id "<text>" out of range`, and the value
// read is 0 or the bound that was passed.
struct ParsedDeviceId {
  int64_t value = 0;
  std::optional<base::Error> error;
};
[[nodiscard]] ParsedDeviceId parseDeviceId(std::string_view text);

class otaController {
 public:
  otaController(WebServer& server, RouteGroup& group, const service::IOTAService& service)
      : e(server), refreshGroup(group), otaService(service) {}

  // The check route first: "/ota/check/E1" also matches the download pattern.
  void createRoutes();

  [[nodiscard]] HandlerResult checkFirmwareDownload(const httplib::Request& req,
                                                    httplib::Response& res,
                                                    const PathParams& params) const;
  [[nodiscard]] HandlerResult downloadFirmware(const httplib::Request& req, httplib::Response& res,
                                               const PathParams& params) const;
  [[nodiscard]] HandlerResult firmwareDownloadState(const httplib::Request& req,
                                                    httplib::Response& res,
                                                    const PathParams& params) const;

  WebServer& e;
  RouteGroup& refreshGroup;
  const service::IOTAService& otaService;
};

}  // namespace tessard::ota
