#include "tessard/startup.h"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/db/mysql_connector.h"
#include "base/fail_start.h"
#include "base/http/client.h"
#include "base/log.h"
#include "base/metrics.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "tessard/command_line.h"
#include "tessard/config/config.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_storage_service.h"
#include "tessard/db/migration.h"
#include "tessard/logging.h"
#include "tessard/quarn/quarn_iot_service.h"
#include "tessard/roads.h"
#include "tessard/version.h"

namespace tessard {
namespace {

int migrate(const CommandLine& commandLine, const config::Config& config) {
  return base::db::RunMigration(
      base::log::Module("migration"),
      [&] {
        return db::performMigration(config.Database.URI, config.Database.DatabaseEngine,
                                    base::db::MigrationAccountOf(commandLine.migration), stdout);
      },
      true);
}

std::unique_ptr<plexo::HttpServicePool> createPool(const plexo::HttpSettings& settings) {
  // CreateHttpServicePool never fails; the pool is built whatever the settings say.
  return std::move(*plexo::CreateHttpServicePool(
      settings.URL, settings.Username, settings.Password, settings.Max, settings.Timeout,
      std::make_shared<plexo::BasicAuthentication>(), false, kPoolWorkerField));
}

}  // namespace

std::unique_ptr<base::MetricsServer> startMetrics(std::string_view address) {
  auto server = base::MetricsServer::Start(address, base::DefaultRegistry());
  if (!server) {
    base::log::Logger().Warn("Could not listen for metrics on {}. [{}]", address,
                             server.error());
    return nullptr;
  }
  return std::move(*server);
}

int runTessard(int argc, char** argv) {
  CommandLine commandLine;
  NewFlagSet(commandLine).ParseOrExit(argc, argv);
  if (commandLine.version) {  // answered before any configuration is read
    fmt::print("{}", VersionAnswer());
    std::fflush(stdout);
    return 0;
  }

  // The libraries' process-wide set-up, before any thread starts; the first also ignores
  // SIGPIPE, so a socket the other side closed is an error value, not the end of the process.
  base::http::Init();
  (void)base::db::InitMySqlLibrary();

  const config::Config config = config::InitConfig(commandLine.service.env);
  const LogChoice logging =
      setupLogging(commandLine.service.level, commandLine.service.format, config);

  if (commandLine.migration.migrate) return migrate(commandLine, config);

  const Road road = chooseRoad(commandLine.mode);
  if (road == Road::kWorker) dropHome();  // while no thread reads the environment
  auto handle = db::createDatabaseHandle(config.Database.URI, config.Database.DatabaseEngine,
                                         {.connections = databaseConnections(road, config)});
  if (!handle) return base::FailStart("failed to connect database");

  // These live as long as the road runs; only the worker road returns.
  const auto pool = createPool(config.Quarn);
  const quarn::QuarnIotService quarnService(*pool);
  db::MessageStorageService store(std::move(*handle), base::SystemClock());
  const auto metrics =
      commandLine.metricListen.empty() ? nullptr : startMetrics(commandLine.metricListen);

  const RoadServices services{.config = config, .logging = logging, .pool = *pool,
                               .quarnService = quarnService, .store = store};
  switch (road) {
    case Road::kMqtt:
      runMqttRoad(services);
    case Road::kOta:
      runOtaRoad(services);
    case Road::kWorker:
      break;
  }
  return runWorkerRoad(services);
}

}  // namespace tessard
