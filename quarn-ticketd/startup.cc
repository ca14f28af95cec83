/*
 * Starts the daemon. It parses flags, answers -version, initializes the HTTP and MySQL libraries,
 * and loads settings and logging. Then it either runs a migration and returns its status, or takes
 * the daemon road: open and ping the database, take the store guard, prepare the sync cursor,
 * clamp the check period and worker count, and hand over to runDaemon. runDaemon builds the
 * platform and case pools, the services over them and the handler pair for the ticket mode, then
 * starts metrics and runs MainLoop. runDaemon never returns, so its locals and the guard in
 * runTicketd stay valid for the loop's whole life, and the loop refers to them by reference.
 */
#include "quarn-ticketd/startup.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/db/mysql_connector.h"
#include "base/db/sqlite_connector.h"
#include "base/fail_start.h"
#include "base/http/client.h"
#include "base/log.h"
#include "base/metrics.h"
#include "base/metrics_server.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "plexo/http_service_pool/quarn_form_authentication.h"
#include "quarn-ticketd/command_line.h"
#include "quarn-ticketd/common/config/config.h"
#include "quarn-ticketd/handlers/gauges.h"
#include "quarn-ticketd/handlers/log/log_handler.h"
#include "quarn-ticketd/handlers/log/log_handler_change.h"
#include "quarn-ticketd/handlers/schedule/schedule.h"
#include "quarn-ticketd/handlers/schedule/schedule_change.h"
#include "quarn-ticketd/logging.h"
#include "quarn-ticketd/main_loop.h"
#include "quarn-ticketd/migration.h"
#include "quarn-ticketd/models/database_handle.h"
#include "quarn-ticketd/models/store.h"
#include "quarn-ticketd/models/store_guard.h"
#include "quarn-ticketd/service/quarn/quarn_service.h"
#include "quarn-ticketd/ticket/fake_mulesoft_service.h"
#include "quarn-ticketd/version.h"

namespace quarn_ticketd {
namespace {

using namespace std::chrono_literals;

// A function-local static, built once on first use and shared by every "main" warning and info
// line here.
const base::log::Logger& mainLog() {
  static const base::log::Logger log = base::log::Module("main");
  return log;
}

// RunMigration's return value becomes the process's exit status. performMigration gets the
// database URI, the engine, the migration account from the command line, and stdout for its
// report.
int migrate(const CommandLine& commandLine, const config::Config& config) {
  return base::db::RunMigration(
      base::log::Module("migration"),
      [&] {
        return performMigration(config.Database.URI, config.Database.DatabaseEngine,
                                base::db::MigrationAccountOf(commandLine.migration), stdout);
      },
      false);
}

// Any setting other than "form", including an empty one, falls back to basic authentication.
std::shared_ptr<plexo::ILoginProvider> platformLoginProvider(const config::Config& config) {
  if (config.App.QuarnLoginProvider == "form") {
    mainLog().Info("Quarn using form authentication provider.");
    return std::make_shared<plexo::QuarnFormAuthentication>(config.Quarn.URL);
  }
  mainLog().Info("Quarn using basic authentication provider.");
  return std::make_shared<plexo::BasicAuthentication>();
}

// The body-debug flag is chosen per pool: false for the platform pool, and the command-line flag
// for the case pool.
std::unique_ptr<plexo::HttpServicePool> createPool(const plexo::HttpSettings& settings,
                                                   std::shared_ptr<plexo::ILoginProvider> provider,
                                                   bool debugBody) {
  // CreateHttpServicePool never fails; the pool is built whatever the settings say.
  return std::move(*plexo::CreateHttpServicePool(settings.URL, settings.Username,
                                                 settings.Password, settings.Max,
                                                 settings.Timeout, std::move(provider),
                                                 debugBody, plexo::kDefaultWorkerField));
}

// The gauges beside the process metrics, served on every interface. A port that cannot be
// listened on leaves the daemon without metrics and says nothing: the loop matters more.
std::unique_ptr<base::MetricsServer> startMetrics() {
  // The gauges are registered before the server starts, so the first scrape already sees them.
  // Registration results are discarded and do not stop the start.
  base::MetricsRegistry& registry = base::DefaultRegistry();
  (void)registry.Register(handlers::gaugeEventLogsTimesTook);
  (void)registry.Register(handlers::gaugeScheduleTimesTook);
  // ":2112" leaves the host empty and binds kMetricsPort on every interface.
  auto server = base::MetricsServer::Start(fmt::format(":{}", kMetricsPort), registry);
  if (!server) return nullptr;
  return std::move(*server);
}

// The handlers of the ticket mode, and the loop over them; never returns.
[[noreturn]] void runDaemon(const CommandLine& commandLine, const config::Config& config,
                            models::Store store, models::StoreGuard& guard,
                            models::LastSync cursor, int workerCount,
                            base::Duration checkPeriod) {
  auto platformPool = createPool(config.Quarn, platformLoginProvider(config), false);
  auto casePool = createPool(
      config.TicketSystem,
      std::make_shared<plexo::OAuthAuthentication>(config.App.ClientId, config.App.ClientSecret),
      commandLine.debugBody);
  // The command line's test filter goes to every walk. As the service tests show, a filter narrows
  // each walk to one page of ten.
  const quarn::QuarnService quarnService(*platformPool, commandLine.testFilter);
  const ticket::FakeMulesoftService ticketService(*casePool, config.Orvik,
                                                  config.App.UnknownEmailDomain);

  std::unique_ptr<handlers::IScheduleHandler> scheduleHandler;
  std::unique_ptr<handlers::IEventHandler> eventHandler;
  const config::OrvikSettings& orvik = config.Orvik;
  // Only the exact value "history" picks the full-history pair; any other mode gets the
  // change-only pair. The history schedule handler alone gets the clock and the check period. In
  // change-only mode it is the event handler that gets the customer tag fields and the
  // unknown-email domain.
  if (config.App.TicketMode == "history") {
    mainLog().Info("Tickets updated with full history");
    scheduleHandler = std::make_unique<handlers::ScheduleHandler>(
        store, ticketService, quarnService, orvik.CustomerFieldTag, orvik.CustomerFieldValue,
        config.App.UnknownEmailDomain, base::SystemClock(), checkPeriod);
    eventHandler =
        std::make_unique<handlers::EventLogHandler>(store, ticketService, quarnService,
                                                    workerCount);
  } else {
    mainLog().Info("Ticket updated on open and close only");
    scheduleHandler =
        std::make_unique<handlers::ScheduleChangeOnlyHandler>(store, ticketService, quarnService);
    eventHandler = std::make_unique<handlers::EventLogChangeHandler>(
        store, ticketService, quarnService, workerCount, orvik.CustomerFieldTag,
        orvik.CustomerFieldValue, config.App.UnknownEmailDomain);
  }

  // Holding the server in a local keeps it serving for as long as the loop runs. A null server
  // leaves the loop running without metrics.
  const auto metrics = startMetrics();
  // The walk is passed as a lambda over quarnService. The last argument re-checks the store guard
  // each time the loop calls it.
  MainLoop loop(
      store, base::SystemClock(),
      [&quarnService](int64_t start, int64_t span, const quarn::HandleSchedule& callback) {
        return quarnService.WalkActiveSchedules(start, span, callback);
      },
      *scheduleHandler, *eventHandler, checkPeriod, std::move(cursor),
      *handlers::gaugeScheduleTimesTook, [&guard] { return guard.Check(); });
  loop.run();
}

}  // namespace

// For example, 999ms becomes 1s with a warning, while exactly 1s and 45500ms pass through
// silently.
base::Duration loopCheckPeriod(base::Duration flag) {
  if (flag >= 1s) return flag;
  mainLog().Warn("Check period {} is below one second, using 1s", base::FormatDuration(flag));
  return 1s;
}

// For example, 0 or -3 becomes 1 with a warning, while 2 is kept.
int logWorkerCount(int configured) {
  if (configured >= 1) return configured;
  mainLog().Warn("APP_LOG_WORKER_COUNT {} is below 1, using 1", configured);
  return 1;
}

int runTicketd(int argc, char** argv) {
  // Before anything else: a socket the other side closed must be an error value, not the end
  // of the daemon.
  ::signal(SIGPIPE, SIG_IGN);
  CommandLine commandLine;
  NewFlagSet(commandLine).ParseOrExit(argc, argv);
  // The version answer comes before any library set-up or setting is read, so it needs neither.
  if (commandLine.version) {
    fmt::print("{}", VersionAnswer());
    std::fflush(stdout);
    return 0;
  }

  // The libraries' process-wide set-up, before any thread starts.
  base::http::Init();
  (void)base::db::InitMySqlLibrary();

  // This line goes through a default logger, because setupLogging has not yet applied the
  // configured level and format.
  base::log::Logger().Info("quarn-ticketd\nVersion: [{}] starting.", kVersion);
  const config::Config config = config::InitConfig(commandLine.service.env);
  setupLogging(commandLine.service.level, commandLine.service.format, config);

  // The migration road returns before the daemon's database handle exists.
  if (commandLine.migration.migrate) return migrate(commandLine, config);

  // Each event-log worker and the main thread may hold a connection at once, and the store's
  // guard holds one for good on MySQL.
  const int connections = std::max(1, config.App.LogWorkerCount) + 3;
  // For example, LogWorkerCount 4 gives 7 connections. Zero or a negative value gives max(1, …) +
  // 3 = 4, matching the floor logWorkerCount applies later.
  auto db = models::createDatabaseHandle(config.Database.URI, config.Database.DatabaseEngine,
                                         {.connections = connections});
  // Opening checks only the connection string; a round trip catches an unreachable server now
  // rather than in the first cycle.
  if (!db) return base::FailStart("failed to connect database");
  // A read-only server gets its own start message. Any other ping failure gets the generic one.
  if (auto pinged = db->Ping(); !pinged) {
    // A store that cannot be written would take cases it cannot keep.
    if (pinged.error().Is(base::db::ErrReadOnly)) {
      return base::FailStart("failed to connect database: database is read-only");
    }
    return base::FailStart("failed to connect database");
  }
  // One daemon per store, before anything is asked of the platform or the case API.
  auto guard = models::StoreGuard::Take(*db);
  // A store already taken fails with its own message verbatim. Every other error is wrapped with
  // "failed to take the store".
  if (!guard) {
    if (guard.error().Is(models::ErrStoreTaken)) return base::FailStart(guard.error().Own());
    return base::FailStart(fmt::format("failed to take the store: {}", guard.error().Text()));
  }
  // The database handle moves into the store only after the guard has been taken from it.
  models::Store store(std::move(*db));

  // The cursor is read or created with the system clock, and commandLine.ignoreSync is handed
  // through unchanged.
  auto cursor = prepareCursor(store, base::SystemClock(), commandLine.ignoreSync);
  if (!cursor) {
    return base::FailStart(
        fmt::format("failed to read or create the sync cursor: {}", cursor.error()));
  }
  const base::Duration checkPeriod = loopCheckPeriod(commandLine.checkPeriod);
  const int workerCount = logWorkerCount(config.App.LogWorkerCount);
  // The guard stays in this frame, and runDaemon never returns, so the reference the loop's check
  // uses stays valid.
  runDaemon(commandLine, config, std::move(store), **guard, std::move(*cursor), workerCount,
            checkPeriod);
}

}  // namespace quarn_ticketd
