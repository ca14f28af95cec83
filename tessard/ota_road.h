#pragma once

// OtaRoad: everything mode "ota" runs, built in the order of its start-up: the web server,
// the request log (format "pretty" only), recovery, the group "/nb-iot/device/v1" with Basic
// authentication against the platform (APP_DEVICE_AUTH_REQ), the OTA service (the test
// harness when APP_TEST_MODE is set, whose case's Init publishes or withdraws the retained
// announcement before anything listens; else the platform's), the controller and its routes,
// and the schedule evaluator. runOtaRoad (roads.h) then listens on APP_LISTEN for ever.
//
// The settings and the client must outlive the road. Serve blocks the calling thread; Stop
// may be called from any other.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "tessard/config/config.h"
#include "tessard/ota/controller/ota_controller.h"
#include "tessard/ota/controller/schedule_evaluator.h"
#include "tessard/ota/controller/web_server.h"
#include "tessard/quarn/quarn_service.h"
#include "tessard/receiver/mqtt_server.h"
#include "tessard/service/mqtt_publisher.h"
#include "tessard/service/ota_service.h"
#include "tessard/service/test_case.h"

namespace tessard {

class OtaRoad {
 public:
  // `format` is the effective log format, lower-cased.
  OtaRoad(const config::Config& config, std::string_view format,
          const quarn::IQuarnService& quarnService,
          std::chrono::milliseconds evaluatePeriod = ota::kEvaluatePeriod);

  // Binds `address`; the port.
  [[nodiscard]] base::Result<int> Bind(std::string_view address) { return e_.Bind(address); }
  bool Serve() { return e_.Serve(); }
  void Stop() { e_.Stop(); }

 private:
  const receiver::MqttServerOptions mqttOptions_;
  ota::WebServer e_;
  ota::RouteGroup group_;
  std::optional<service::MqttPublisher> publisher_;
  std::unique_ptr<service::ITestCase> testCase_;
  std::unique_ptr<service::IOTAService> otaService_;
  std::optional<ota::otaController> controller_;
  ota::ScheduleEvaluator evaluator_;
};

}  // namespace tessard
