/*
 * Builds everything mode "ota" runs and then serves it. The constructor wires the web server's
 * request log and recovery, the optional Basic authentication, the OTA service (test harness or
 * platform), the controller's routes and the schedule evaluator, in that order. runOtaRoad binds
 * the configured address and blocks in Serve, and both of its failure paths end in a fatal log
 * line.
 */
#include "tessard/ota_road.h"

#include <cerrno>

#include "base/listen_address.h"
#include "base/log.h"
#include "tessard/ota/controller/device_login.h"
#include "tessard/roads.h"
#include "tessard/service/ota_quarn_service.h"
#include "tessard/service/ota_test_service.h"

namespace tessard {

OtaRoad::OtaRoad(const config::Config& config, std::string_view format,
                 const quarn::IQuarnService& quarnService, std::chrono::milliseconds evaluatePeriod)
    : mqttOptions_(receiver::MqttOptionsOf(config.Mqtt)),
      group_(e_, "/nb-iot/device/v1"),
      evaluator_(quarnService, evaluatePeriod) {
  if (format == "pretty") e_.UseRequestLog();
  e_.UseRecovery();
  if (config.App.DeviceAuthReq) {
    // The lambda holds the platform client by reference, so the client must outlive the road. Each
    // request under the group's prefix asks the platform to check its credentials.
    e_.UseBasicAuth(group_.Prefix(), "Restricted",
                    [&quarnService](std::string_view user, std::string_view password) {
                      return ota::checkDeviceLogin(quarnService, user, password);
                    });
  }
  // publisher_ is built from mqttOptions_, which is declared first and so already set. testCase_
  // uses *publisher_, and the service uses *testCase_. Init runs before the controller exists and
  // before anything listens.
  if (!config.Test.Mode.empty()) {
    publisher_.emplace(mqttOptions_);
    testCase_ = service::newTestCase(config.Test.Mode, *publisher_,
                                     {.euid = config.Test.Euid, .version = config.Test.Version});
    otaService_ = std::make_unique<service::OtaTestService>(config.Test.Firmware, *testCase_);
    testCase_->Init();
  } else {
    otaService_ = std::make_unique<service::OtaQuarnService>(quarnService);
  }
  // The controller adds its routes to e_ through group_, which must happen before Bind.
  controller_.emplace(e_, group_, *otaService_);
  controller_->createRoutes();
  evaluator_.Start();
}

void runOtaRoad(const RoadServices& services) {
  const std::string& listen = services.config.App.Listen;
  OtaRoad road(services.config, services.logging.format, services.quarnService);
  const auto log = base::log::Logger();
  if (auto port = road.Bind(listen); !port) {
    log.Fatal("Failed to listen on {}. [{}]", listen, port.error());
  }
  // Serve returns only when serving stopped or failed; its result is not checked, and errno is
  // read for the fatal line.
  road.Serve();
  log.Fatal("Failed to listen on {}. [{}]", listen, base::ErrnoText(errno));
}

}  // namespace tessard
