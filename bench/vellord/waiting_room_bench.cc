// WaitingRoom: (a) CreateSuspendedAlarm, one transaction each; (b) one poller pass over 1000
// due rows (each published on "alarm.logic.lda" and marked PROCESSING), timed from its start
// to its end, as rows per second; (c) the baseline of one row: one Send of a stored workflow
// and one single-row UPDATE, in a loop. The rows of (b) are made before each pass, untimed.

#include "bench/vellord/waiting_room_bench.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/db/mysql_connector.h"
#include "base/stop_wait.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/mysql_database.h"
#include "tests/support/servers.h"
#include "tests/support/vellord/platform_database.h"
#include "vellord/mq/connection.h"
#include "vellord/quarn/notification_service.h"
#include "vellord/repo/waiting_room.h"
#include "vellord/storage/db_wrapper.h"

namespace vellord_bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Also scales pass's item count. For example, 3 iterations report 3000 rows.
constexpr int kRows = 1000;

// Created in RegisterWaitingRoomBenchmarks and deleted in TearDownWaitingRoomBenchmarks. The
// benchmark functions read it through the global pointer and assume registration succeeded. The
// optionals let the database and admin be emplaced after their checks.
struct Servers {
  std::optional<test_support::MySqlDatabase> database;
  std::optional<test_support::MySqlAdmin> admin;
  vellord::config::Configuration config;
  std::unique_ptr<vellord::mq::Connection> connection;
  std::thread supervisor;
  std::unique_ptr<vellord::quarn::INotificationService> forward;
  std::string body;
};
Servers* servers = nullptr;

// Device 7 and node 5 match the ids that create passes and that fill writes into awr_device_id and
// awr_node_id.
vellord::quarn::Workflow suspended() {
  vellord::quarn::Workflow w;
  w.Device.Id = 7;
  w.Device.Label = "Gate";
  auto node = std::make_shared<vellord::quarn::WorkflowNode>();
  node->Id = 5;
  node->NextAlarmState = true;
  w.Nodes = vellord::quarn::WorkflowNodes{node};
  w.Suppression = std::make_shared<vellord::quarn::WorkflowSuppression>();
  w.Suppression->Suppressed = true;
  return w;
}

// Each iteration adds one row, and the rows pile up until the next fill deletes them.
void create(benchmark::State& state) {
  vellord::quarn::Workflow w = suspended();
  for (auto _ : state) {
    auto id = vellord::repo::CreateSuspendedAlarm(7, 5, w, "alarm.logic.lda", 3600);
    if (!id) {
      state.SkipWithError(id.error().Text().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// kRows rows due an hour ago, as CreateSuspendedAlarm leaves them.
bool fill() {
  // The table is emptied first, so each pass sees exactly kRows rows.
  if (!servers->admin->Exec("DELETE FROM quarn_alarm_waiting_room")) return false;
  // One multi-row INSERT keeps the untimed setup to one statement.
  std::string sql =
      "INSERT INTO quarn_alarm_waiting_room (awr_device_id, awr_node_id, awr_created_on, "
      "awr_timeout_seconds, awr_state, awr_alarm_state, awr_workflow) VALUES ";
  for (int i = 0; i < kRows; ++i) {
    if (i > 0) sql += ',';
    // The rows were created one hour ago with a 60-second timeout, so 3600 seconds have passed
    // against 60 and every row is due.
    sql += fmt::format("(7, 5, NOW() - INTERVAL 1 HOUR, 60, 'WAITING', '{}', 'alarm.logic.lda')",
                       servers->body);
  }
  return servers->admin->Exec(sql).has_value();
}

void pass(benchmark::State& state) {
  for (auto _ : state) {
    if (!fill()) {
      state.SkipWithError("could not fill the waiting room");
      break;
    }
    base::StopWait once;
    once.Stop();  // one pass, no wait after it
    // The clock starts after fill, and with UseManualTime only this span counts.
    const auto start = Clock::now();
    vellord::repo::pollSuspendedAlarms(servers->config, *servers->forward, once);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Fills once so a row exists, then works on the lowest awr_id for every iteration.
void baseline(benchmark::State& state) {
  if (!fill()) {
    state.SkipWithError("could not fill the waiting room");
    return;
  }
  auto first = servers->admin->Column("SELECT MIN(awr_id) FROM quarn_alarm_waiting_room");
  const int64_t id = first ? std::stoll(first->at(0)) : 0;
  for (auto _ : state) {
    if (auto s = servers->connection->Send("quarn", "alarm.logic.lda", servers->body); !s) {
      state.SkipWithError(s.error().Text().c_str());
      break;
    }
    // The IF flips the state between WAITING and PROCESSING, so each execution changes the row.
    if (auto u = vellord::storage::db().Exec(
            "UPDATE quarn_alarm_waiting_room SET awr_state = IF(awr_state = 'WAITING', "
            "'PROCESSING', 'WAITING') WHERE awr_id = ?",
            {id});
        !u) {
      state.SkipWithError(u.error().Text().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The names carry the suffixes Google Benchmark appends for UseRealTime and for Iterations(3) with
// UseManualTime, so they must change with the registration. This divides the baseline's rate by
// the pass's rate. For example, 3000/s over 2500/s gives 1.2, within the bound of 1.5.
const Ratio kWaitingRoomRatios[1] = {
    {"poller row / (Send + UPDATE)", "WaitingRoom/baseline/real_time",
     "WaitingRoom/pass/iterations:3/manual_time", Metric::kRate, 1.5, true},
};

// Early returns leave servers allocated; TearDownWaitingRoomBenchmarks checks for null and frees
// it.
bool RegisterWaitingRoomBenchmarks() {
  if (auto s = base::db::InitMySqlLibrary(); !s) {
    fmt::print(stderr, "vellord_bench: {}\n", s.error().Text());
    return false;
  }
  servers = new Servers();
  auto database = test_support::MySqlDatabase::Create();
  auto amqp = test_support::Amqp();
  if (!database || !amqp) {
    fmt::print(stderr, "vellord_bench: {}\n",
               !database ? database.error().Text() : amqp.error().Text());
    return false;
  }
  servers->database.emplace(std::move(*database));
  auto admin = test_support::MySqlAdmin::Connect(servers->database->Server(),
                                                 servers->database->Name());
  if (!admin || !test_support::CreatePlatformTables(*admin)) {
    fmt::print(stderr, "vellord_bench: the platform tables could not be made\n");
    return false;
  }
  servers->admin.emplace(std::move(*admin));
  auto broker = test_support::AmqpConnection::Open(*amqp);
  if (!broker || !test_support::DeclareQuarnExchange(*broker)) {
    fmt::print(stderr, "vellord_bench: the test broker cannot be used\n");
    return false;
  }
  servers->config.QuarnDatabaseUrl = servers->database->Dsn();
  servers->config.QuarnDatabaseMax = 2;
  servers->config.QuarnServiceIdle = 2;
  // Sets up the shared storage handle that baseline's UPDATE uses through db().
  if (!vellord::storage::db().setup(servers->config)) return false;
  servers->connection = std::make_unique<vellord::mq::Connection>(
      amqp->Url(), vellord::mq::SupervisorTimings{.backOff = 200ms, .settle = 50ms, .poll = 50ms},
      vellord::mq::PumpSettings{});
  // Connection::Run is driven on its own thread; TearDownWaitingRoomBenchmarks stops it with
  // Shutdown and joins the thread.
  servers->supervisor = std::thread([] { servers->connection->Run(); });
  const auto deadline = Clock::now() + 20s;
  // Retries a throwaway Send every 20 ms until one succeeds or 20 seconds pass; after the
  // deadline, registration goes on anyway.
  while (!servers->connection->Send("quarn", "nobody", "{}") && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // The service is built on the connection, so teardown resets it before shutting the connection
  // down.
  servers->forward = vellord::quarn::CreateAMQService(*servers->connection);
  vellord::quarn::Workflow w = suspended();
  // The stored body is this workflow with a suppression id of 1; fill and baseline both use it.
  w.Suppression->Id = 1;
  servers->body = vellord::quarn::WriteWorkflow(w);
  benchmark::RegisterBenchmark("WaitingRoom/create", create)->UseRealTime();
  benchmark::RegisterBenchmark("WaitingRoom/pass", pass)->Iterations(3)->UseManualTime();
  benchmark::RegisterBenchmark("WaitingRoom/baseline", baseline)->UseRealTime();
  return true;
}

void TearDownWaitingRoomBenchmarks() {
  if (servers == nullptr) return;
  servers->forward.reset();
  if (servers->connection) {
    servers->connection->Shutdown();
    servers->supervisor.join();
  }
  vellord::storage::Init();
  delete servers;
  servers = nullptr;
}

}  // namespace vellord_bench
