// tessard's store: Received from 1 and from 4 threads against the raw baseline, a prepared
// single-row INSERT of the same row through MariaDB Connector/C on as many connections, in
// paired rounds on the same server; then FindReady(0, 100) among 110,000 rows, with the
// plan the server chose for it.
//
//   scripts/test-servers run build/bench/tessard_store_bench
//
// The ratio printed is the store's rate as a share of the raw insert's (at least 0.7 is the
// aim). Benchmark names hold "Store", so --benchmark_filter='Store' selects them all; with
// any --benchmark_* flag the selected benchmarks run once and their own figures are printed.

#include <mysql.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/db/database.h"
#include "base/db/mysql_connector.h"
#include "bench/paired_rounds.h"
#include "bench/tessard_bare_message.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_storage_service.h"
#include "tessard/db/message_table.h"
#include "tests/support/mysql_database.h"

namespace {

// Threads of the 4-thread pair, and also the connection count of the store's handle and the number
// of bare connections.
constexpr int kThreads = 4;
constexpr int kRounds = 7;
// The fill query makes kReady + kOthers rows, and every 11th one, 10,000 of 110,000, is given
// state 8.
constexpr int64_t kReady = 10'000;
constexpr int64_t kOthers = 100'000;

constexpr const char* kSerial = "863266050581563";
constexpr const char* kType = "sensor";
constexpr const char* kTopic = "iot/up/sensor/863266050581563";
// The paired-round helpers take these prefixes; each matches a bare and a layer benchmark
// registered under it in main.
constexpr const char* kPairs[] = {"Store_received_1", "Store_received_4"};
constexpr bench::RatioText kText{.heading = "(at least 0.70 is the aim)", .throughput = true};

[[noreturn]] void die(const std::string& why) { bench::Die("tessard_store_bench", why); }

// A 120-byte payload, binary as devices send it.
std::string payload() {
  // Bytes derived from the index, not text: position 0 holds 11 and position 1 holds 48.
  std::string p(120, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(i * 37 + 11);
  return p;
}

// Optionals let setUp build the members in order and tearDown destroy them in a chosen order.
struct Fixture {
  std::optional<test_support::MySqlDatabase> database;
  std::optional<tessard::db::MessageStorageService> store;
  std::vector<test_support::MySqlConnection> bare;  // one per thread
  std::optional<test_support::MySqlDatabase> readDatabase;
  std::optional<tessard::db::MessageStorageService> readStore;
  std::string payload = ::payload();
  // Shared by every bare thread; the atomic increment gives each insert its own id.
  std::atomic<int64_t> next{0};  // the bare side's ids
};
Fixture* fixture = nullptr;

// Every handle migrates the message table, so both databases have it before use.
base::db::Database open(const test_support::MySqlDatabase& database, int connections) {
  auto db = tessard::db::createDatabaseHandle(tessard::config::UpdateMySQLDSN(database.Dsn()),
                                              tessard::db::kEngineMySql,
                                              {.connections = connections});
  if (!db) die(db.error().Text());
  if (auto migrated = tessard::db::migrateMessageTable(*db); !migrated) {
    die(migrated.error().Text());
  }
  return std::move(*db);
}

void setUp() {
  fixture = new Fixture;
  auto database = test_support::MySqlDatabase::Create();
  if (!database) die(database.error().Text());
  fixture->database.emplace(std::move(*database));
  // The store's handle gets one connection per thread of the 4-thread benchmark.
  fixture->store.emplace(open(*fixture->database, kThreads), base::SystemClock());
  for (int i = 0; i < kThreads; ++i) {
    auto bare = test_support::ConnectMySql(fixture->database->Server(), fixture->database->Name());
    if (!bare) die(bare.error().Text());
    if (mysql_set_character_set(bare->get(), "utf8") != 0) die(mysql_error(bare->get()));
    fixture->bare.push_back(std::move(*bare));
  }

  // The read side: kReady ready rows among kOthers in other states or soft-deleted.
  auto read = test_support::MySqlDatabase::Create();
  if (!read) die(read.error().Text());
  fixture->readDatabase.emplace(std::move(*read));
  base::db::Database db = open(*fixture->readDatabase, 1);
  // seq % 11 = 0 gives state 8, and seq % 11 = 1 gives a deleted_at, so no ready row is
  // soft-deleted; the others get state 0, 2, 3 or 6 by seq % 4, for example seq 5 gives 2.
  const auto fill = db.Exec(fmt::format(
      "INSERT INTO message (id, created_at, updated_at, deleted_at, serial, type, message_type, "
      "topic, state, message_received, quarn_message, fault_code) "
      "SELECT UUID(), TIMESTAMP('2026-01-01') + INTERVAL seq SECOND, "
      "TIMESTAMP('2026-01-01') + INTERVAL seq SECOND, "
      "IF(seq % 11 = 1, TIMESTAMP('2026-02-01'), NULL), CONCAT('serial-', seq % 500), 'sensor', "
      "'bsp', 'iot/up/sensor/x', IF(seq % 11 = 0, 8, ELT(1 + seq % 4, 0, 2, 3, 6)), "
      "UNHEX(REPEAT('ab', 60)), '{{\"serial\":\"x\"}}', '' FROM seq_1_to_{}",
      kReady + kOthers));
  if (!fill) die(fill.error().Text());
  // The read store owns the handle that filled the table.
  fixture->readStore.emplace(std::move(db), base::SystemClock());
}

void tearDown() {
  // The services and bare connections go before the databases they were opened on.
  fixture->store.reset();
  fixture->readStore.reset();
  fixture->bare.clear();
  fixture->database.reset();
  fixture->readDatabase.reset();
  delete fixture;
}

void layerReceived(benchmark::State& state) {
  for (auto _ : state) {
    auto id = fixture->store->Received(kSerial, kType, kTopic, "", fixture->payload);
    if (!id) {
      state.SkipWithError(id.error().Text().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void bareReceived(benchmark::State& state) {
  // Each thread uses its own connection, picked by thread index 0 to 3.
  bench::BareStatement stmt(fixture->bare[static_cast<size_t>(state.thread_index())].get(),
                            bench::kBareMessageInsert);
  for (auto _ : state) {
    if (!bench::InsertBareMessage(stmt, fixture->next++, kSerial, kType, kTopic,
                                  fixture->payload)) {
      state.SkipWithError(stmt.Error());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void findReady(benchmark::State& state) {
  for (auto _ : state) {
    auto page = fixture->readStore->FindReady(0, 100);
    // Any page of fewer than 100 rows is an error; with 10,000 ready rows, offset 0 always has a
    // full page.
    if (!page || page->size() != 100) {
      state.SkipWithError(page ? "short page" : page.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}

// The plan of FindReady's statement, as EXPLAIN gives it.
void printPlan() {
  auto db = tessard::db::createDatabaseHandle(
      tessard::config::UpdateMySQLDSN(fixture->readDatabase->Dsn()), tessard::db::kEngineMySql,
      {.connections = 1});
  if (!db) die(db.error().Text());
  // The statement mirrors FindReady's with state 8, limit 100 and offset 0, through a handle of
  // its own.
  auto rows = db->Query(
      "EXPLAIN SELECT * FROM `message` WHERE (`state` = ?) AND `deleted_at` IS NULL "
      "ORDER BY `created_at` LIMIT ? OFFSET ?",
      {8, 100, 0});
  if (!rows) die(rows.error().Text());
  fmt::print("FindReady(0, 100) among {} ready and {} other rows, EXPLAIN:\n", kReady, kOthers);
  for (const auto& row : *rows) {
    // NULL columns print as NULL, except Extra, which prints empty.
    fmt::print("  table={} type={} possible_keys={} key={} rows={} Extra={}\n",
               row.OptText("table")->value_or("NULL"), row.OptText("type")->value_or("NULL"),
               row.OptText("possible_keys")->value_or("NULL"),
               row.OptText("key")->value_or("NULL"), row.OptText("rows")->value_or("NULL"),
               row.OptText("Extra")->value_or(""));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Paired rounds run only when no --benchmark_ flag is given; otherwise each selected benchmark
  // runs once.
  const bool rounds = !bench::HasFlag(argc, argv, "--benchmark_");
  std::vector<char*> args(argv, argv + argc);
  // Static and non-const because argv needs a writable char*.
  static char min_time[] = "--benchmark_min_time=0.5";
  if (rounds) args.push_back(min_time);
  // The trailing null keeps argv null-terminated, and argc excludes it.
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)base::db::InitMySqlLibrary();
  // The fixture is built before registration, since each registered function reads it.
  setUp();
  benchmark::RegisterBenchmark("Store_received_1/bare", bareReceived)->UseRealTime();
  benchmark::RegisterBenchmark("Store_received_1/layer", layerReceived)->UseRealTime();
  benchmark::RegisterBenchmark("Store_received_4/bare", bareReceived)->Threads(kThreads)->UseRealTime();
  benchmark::RegisterBenchmark("Store_received_4/layer", layerReceived)->Threads(kThreads)->UseRealTime();
  benchmark::RegisterBenchmark("Store_find_ready_0_100", findReady)->Unit(benchmark::kMicrosecond);
  int status = 0;
  if (rounds) {
    status = bench::RunPairedRounds(kPairs, kRounds, kText);
    bench::Collector latency(/*quiet=*/false);
    // After the rounds, only the FindReady benchmark runs through a collector that prints its
    // figures.
    benchmark::RunSpecifiedBenchmarks(&latency, "^Store_find_ready");
  } else {
    status = bench::RunOnce(kPairs, kText);
  }
  // The plan is printed in both modes, before tearDown removes the read database.
  printPlan();
  tearDown();
  benchmark::Shutdown();
  return status;
}
