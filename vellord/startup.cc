/*
 * Starts vellord and keeps its process alive. runVellord parses the flags and loads the
 * configuration, answers -version, then sets up logging and the process-wide libraries. It builds
 * the broker connection, both services, a configuration copy and the HandlerContext, releasing
 * each so they outlive every thread that holds their plain pointers. AddConsumers registers the
 * three durable queues on the connection before the connection's thread starts running it.
 */
#include "vellord/startup.h"

#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/db/mysql_connector.h"
#include "base/http/client.h"
#include "base/log_setup.h"
#include "base/stop_wait.h"
#include "vellord/asset_alarm_handler.h"
#include "vellord/command_line.h"
#include "vellord/config/config.h"
#include "vellord/config/logging.h"
#include "vellord/device_alarm_handler.h"
#include "vellord/lock_delay_handler.h"
#include "vellord/quarn/alarm_service.h"
#include "vellord/quarn/notification_service.h"
#include "vellord/repo/waiting_room.h"
#include "vellord/storage/db_wrapper.h"
#include "vellord/version.h"

namespace vellord {
namespace {

constexpr const char* kExchange = "quarn";

}  // namespace

void AddConsumers(mq::Connection& connection, const HandlerContext& ctx) {
  // Each consumer pairs a queue name and its routing key on the "quarn" exchange with a handler
  // built from the shared context.
  connection.AddDurableConsumer(kExchange, "quarn/device-alarm-logic", "alarm.logic.dal",
                                DeviceAlarmHandler(ctx));
  connection.AddDurableConsumer(kExchange, "quarn/asset-alarm-logic", "alarm.logic.aal",
                                AssetAlarmHandler(ctx));
  connection.AddDurableConsumer(kExchange, "quarn/lock-delay-alarm-logic", "alarm.logic.lda",
                                LockDelayHandler(ctx));
}

int runVellord(int argc, char** argv) {
  CommandLine commandLine;
  NewFlagSet(commandLine).ParseOrExit(argc, argv);
  const config::Configuration cfg = config::InitConfig(commandLine.service.env);
  if (commandLine.version) {
    fmt::print("{}", VersionAnswer());
    std::fflush(stdout);
    return 0;
  }
  config::initLogging(base::log::chosenLogText("", commandLine.service.level),
                      base::log::chosenLogText("", commandLine.service.format));

  // The process's preparation, before any thread starts. SIGPIPE is not handled, only kept
  // from ending the process when a peer has closed a socket.
  ::signal(SIGPIPE, SIG_IGN);
  (void)base::db::InitMySqlLibrary();
  base::http::Init();

  // Everything below lives as long as the process; the threads only read it.
  auto* connection = mq::CreateConnection(cfg.RabbitMqUrl).release();
  auto* forwardService = quarn::CreateAMQService(*connection).release();
  auto* alarmService = quarn::CreateQuarnService(cfg.QuarnServiceUrl, cfg.QuarnServiceUsername,
                                                 cfg.QuarnServicePassword)
                           .release();
  const auto* settings = new config::Configuration(cfg);
  const auto* ctx = new HandlerContext{.alarmService = alarmService,
                                       .forwardService = forwardService,
                                       .lockAlarmDelayTimeout = cfg.LockAlarmDelayTimeout};
  // Consumers are added before connection->Run starts on its thread, so each queue is declared
  // with its handler from the first connection.
  AddConsumers(*connection, *ctx);
  // The wrapper exists, not initialized, before the first delivery can reach a handler.
  storage::Init();

  std::thread([connection] { connection->Run(); }).detach();
  std::thread([settings] { storage::db().Run(*settings); }).detach();
  // This StopWait is never signalled, so the waiting-room poller runs until the process ends.
  auto* never = new base::StopWait();
  std::thread([settings, forwardService, never] {
    repo::pollSuspendedAlarms(*settings, *forwardService, *never);
  }).detach();
  // The main thread only sleeps, keeping the process alive for the detached threads; runVellord
  // returns only on the -version path.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace vellord
