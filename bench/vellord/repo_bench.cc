// Repo: FindNode through the storage wrapper with the pool limits 4 open and 2 idle, from one
// and three threads, and the default limit of 2 from three threads for information; against
// the same statement prepared once on one Connector/C connection, executed and fetched in a
// loop (all ten columns fetched as text).

#include "bench/vellord/repo_bench.h"

#include <mysql.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/db/mysql_connector.h"
#include "tests/support/mysql_database.h"
#include "tests/support/vellord/platform_database.h"
#include "vellord/repo/repository.h"
#include "vellord/storage/db_wrapper.h"

namespace vellord_bench {
namespace {

// Allocated at registration and deleted at teardown. Members are destroyed in reverse order, so
// `bare` closes before the database goes.
struct Platform {
  std::optional<test_support::MySqlDatabase> database;
  vellord::config::Configuration config;
  // A connection of its own, used only by `bare` and outside the storage pool.
  test_support::MySqlConnection bare;
};
Platform* platform = nullptr;

void findNode(benchmark::State& state, int64_t maxOpen) {
  // Only thread 0 sets db() up with this case's limit. The library's threads meet at a barrier
  // when the loop starts, so every thread queries the pool that was just configured.
  if (state.thread_index() == 0) {
    platform->config.QuarnDatabaseMax = maxOpen;
    (void)vellord::storage::db().setup(platform->config);
  }
  for (auto _ : state) {
    // The arguments match the single quarn_node row inserted at registration.
    auto node = vellord::repo::FindNode(10, "door", 3);
    // An error skips with its text; a successful look-up that finds nothing skips with "no node".
    if (!node || !*node) {
      state.SkipWithError(node ? "no node" : node.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(node);
  }
  state.SetItemsProcessed(state.iterations());
}

void bare(benchmark::State& state) {
  // The statement is prepared once. Each iteration only re-binds, executes, stores, fetches one
  // row and frees it, so the timing leaves out the wrapper and the pool.
  MYSQL_STMT* stmt = mysql_stmt_init(platform->bare.get());
  const std::string_view sql = vellord::repo::kFindNode;
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    state.SkipWithError(mysql_stmt_error(stmt));
    mysql_stmt_close(stmt);
    return;
  }
  int64_t device = 10, number = 3;
  char type[] = "door";
  // The length of "door", given both as the buffer length and as the length the server reads.
  unsigned long typeLength = 4;
  MYSQL_BIND params[3];
  std::memset(params, 0, sizeof params);
  params[0].buffer_type = MYSQL_TYPE_LONGLONG;
  params[0].buffer = &device;
  params[1].buffer_type = MYSQL_TYPE_STRING;
  params[1].buffer = type;
  params[1].buffer_length = typeLength;
  params[1].length = &typeLength;
  params[2].buffer_type = MYSQL_TYPE_LONGLONG;
  params[2].buffer = &number;
  constexpr int kColumns = 10;
  char cells[kColumns][256];
  unsigned long lengths[kColumns];
  my_bool nulls[kColumns];
  MYSQL_BIND out[kColumns];
  std::memset(out, 0, sizeof out);
  for (int i = 0; i < kColumns; ++i) {
    out[i].buffer_type = MYSQL_TYPE_STRING;
    out[i].buffer = cells[i];
    out[i].buffer_length = sizeof cells[i];
    out[i].length = &lengths[i];
    out[i].is_null = &nulls[i];
  }
  for (auto _ : state) {
    if (mysql_stmt_bind_param(stmt, params) != 0 || mysql_stmt_execute(stmt) != 0 ||
        mysql_stmt_store_result(stmt) != 0 || mysql_stmt_bind_result(stmt, out) != 0) {
      state.SkipWithError(mysql_stmt_error(stmt));
      break;
    }
    const int fetched = mysql_stmt_fetch(stmt);
    if (fetched != 0 && fetched != MYSQL_DATA_TRUNCATED) {
      state.SkipWithError("no row");
      break;
    }
    // Copying one column keeps the fetch's work from being optimized away.
    std::string label(cells[3], lengths[3]);
    benchmark::DoNotOptimize(label);
    // Frees the stored result so the next execute starts without a buffered one.
    mysql_stmt_free_result(stmt);
  }
  state.SetItemsProcessed(state.iterations());
  mysql_stmt_close(stmt);
}

}  // namespace

// Names include the suffixes the library appends for UseRealTime and Threads, so they match the
// registered runs.
const Ratio kRepoRatios[2] = {
    {"FindNode 1 thread / bare", "Repo/findNode/max:4/real_time/threads:1", "Repo/bare/real_time",
     Metric::kRate, 0.7, false},
    {"FindNode 3 threads / 1 thread", "Repo/findNode/max:4/real_time/threads:3",
     "Repo/findNode/max:4/real_time/threads:1", Metric::kRate, 2.0, false},
};

bool RegisterRepoBenchmarks() {
  if (auto s = base::db::InitMySqlLibrary(); !s) {
    fmt::print(stderr, "vellord_bench: {}\n", s.error().Text());
    return false;
  }
  platform = new Platform();
  auto database = test_support::MySqlDatabase::Create();
  if (!database) {
    fmt::print(stderr, "vellord_bench: {}\n", database.error().Text());
    return false;
  }
  platform->database.emplace(std::move(*database));
  auto admin = test_support::MySqlAdmin::Connect(platform->database->Server(),
                                                 platform->database->Name());
  // Adds two severities and the one node that both benchmarks look up.
  if (!admin || !test_support::CreatePlatformTables(*admin) ||
      !admin->Exec("INSERT INTO quarn_alarm_severity VALUES (1, 'CRITICAL'), (2, 'MAJOR')") ||
      !admin->Exec("INSERT INTO quarn_node VALUES (1, 10, 3, 'door', 'Front door', b'1', 1, "
                   "b'0', 2)")) {
    fmt::print(stderr, "vellord_bench: the platform tables could not be made\n");
    return false;
  }
  auto bareConnection = test_support::ConnectMySql(platform->database->Server(),
                                                   platform->database->Name());
  if (!bareConnection) {
    fmt::print(stderr, "vellord_bench: {}\n", bareConnection.error().Text());
    return false;
  }
  platform->bare = std::move(*bareConnection);
  platform->config.QuarnDatabaseUrl = platform->database->Dsn();
  // QuarnDatabaseMax is left for findNode to set per registration.
  platform->config.QuarnServiceIdle = 2;
  // Each Threads call adds a run, giving one run with 1 thread and one with 3.
  benchmark::RegisterBenchmark("Repo/findNode/max:4", findNode, 4)
      ->Threads(1)
      ->Threads(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Repo/findNode/max:2", findNode, 2)->Threads(3)->UseRealTime();
  benchmark::RegisterBenchmark("Repo/bare", bare)->UseRealTime();
  return true;
}

void TearDownRepoBenchmarks() {
  if (platform == nullptr) return;
  // db() is returned to not initialized before the database it used is deleted along with
  // `platform`.
  vellord::storage::Init();
  delete platform;
  platform = nullptr;
}

}  // namespace vellord_bench
