// tessard's forwarder: rows per second from state 8 to state 0 with 10,000 ready rows over
// 100 serials in MariaDB and a platform peer that answers 200 at once, pool Max 2, against
// the baseline of the same number of SendDeviceUpdate calls from 4 threads with no database
// work, measured in the same run. vs_baseline is the forwarder's rate over the baseline's;
// the target is at least 0.5.
//
//   scripts/test-servers run build/bench/tessard_mqtt_bench

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_storage_service.h"
#include "tessard/db/message_table.h"
#include "tessard/forwarder.h"
#include "tessard/quarn/quarn_iot_service.h"
#include "tests/support/mysql_database.h"
#include "tests/support/tessard/tessard_platform_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::TessardPlatformPeer;

constexpr int kRows = 10'000;
constexpr int kSerials = 100;
constexpr int kPoolMax = 2;
constexpr int kBaselineThreads = 4;
const std::string kMessage =
    R"({"serial":"0004A30B00F1","time":1700000000,"temperature":21.5,"battery":3.61,)"
    R"("alarms":{"tamper":false,"door":true},"rssi":-97})";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "tessard_mqtt_bench: %s\n", why.c_str());
  std::exit(1);
}

TessardPlatformPeer& peer() {
  static TessardPlatformPeer* p = [] {
    auto* created = new TessardPlatformPeer();
    if (!created->Start()) die("the platform peer did not start");
    return created;
  }();
  return *p;
}

std::unique_ptr<plexo::HttpServicePool> pool() {
  auto made = plexo::CreateHttpServicePool(
      peer().URL(), std::string(TessardPlatformPeer::kUsername),
      std::string(TessardPlatformPeer::kPassword), kPoolMax, std::chrono::seconds(10),
      std::make_shared<plexo::BasicAuthentication>(), false, "ukzWorkerID");
  if (!made) die("pool not created");
  return std::move(*made);
}

double baselineRate = 0;

void BM_ForwarderBaseline(benchmark::State& state) {
  auto p = pool();
  const tessard::quarn::QuarnIotService client(*p);
  for (auto _ : state) {
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kBaselineThreads; ++t) {
      threads.emplace_back([&] {
        while (next.fetch_add(1) < kRows) {
          if (!client.SendDeviceUpdate(kMessage)) die("baseline post failed");
        }
      });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    baselineRate = kRows / seconds;
  }
  state.counters["rows_per_s"] = baselineRate;
}

void BM_Forwarder(benchmark::State& state) {
  auto database = test_support::MySqlDatabase::Create();
  if (!database) die(database.error().Text());
  auto db = tessard::db::createDatabaseHandle(tessard::config::UpdateMySQLDSN(database->Dsn()),
                                              tessard::db::kEngineMySql, {.connections = 8});
  if (!db) die(db.error().Text());
  if (auto m = tessard::db::migrateMessageTable(*db); !m) die(m.error().Text());
  base::db::Database reader = *db;
  tessard::db::MessageStorageService store(std::move(*db), base::SystemClock());
  auto p = pool();
  const tessard::quarn::QuarnIotService client(*p);
  double rate = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kRows; ++i) {
      const std::string serial = fmt::format("86326605058{:04d}", i % kSerials);
      auto id = store.Received(serial, "sensor", "iot/up/sensor/" + serial, "", "{}");
      if (!id || !store.Ready(*id, kMessage)) die("rows not made");
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    tessard::Forwarder forwarder(client, store, std::chrono::milliseconds(10));
    forwarder.StartWorkers();
    std::thread poller([&] { forwarder.Poll(); });
    // Done when no live row is left. The probe stops at the first live row it meets, so
    // that watching does not take the database's time from the forwarder.
    for (;;) {
      auto row = reader.QueryRow("SELECT 1 FROM message WHERE deleted_at IS NULL LIMIT 1");
      if (!row && row.error().Is(base::db::ErrNoRows)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    forwarder.Close();
    poller.join();
    state.SetIterationTime(seconds);
    rate = kRows / seconds;
  }
  state.counters["rows_per_s"] = rate;
  if (baselineRate > 0) state.counters["vs_baseline"] = rate / baselineRate;
}

BENCHMARK(BM_ForwarderBaseline)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Forwarder)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  base::log::SetLevel(base::log::Level::kWarn);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
