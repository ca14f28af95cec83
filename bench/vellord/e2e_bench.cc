// E2E: each iteration preloads durable queues bound with "alarm.logic.aal" and
// "alarm.logic.lda" with 5000 messages each case names (untimed; confirmed publishes), then
// times a fresh connection manager that consumes both queues with their handlers, from its
// set-up until the platform peer has received the last alarm post. The cases alternate in
// each round:
//   aal/noAsset       a device without an asset: one look-up, one post
//   aal/tx            an asset with one TX trigger: three look-ups, one post
//   aal/rxFirst       an RX first arrival of a new node each time: the look-ups, one
//                     waiting-room transaction, one post
//   lda/noLock        a device without an access point: one look-up, one post
//   lda/firstArrival  a new pending node each time: one look-up, one waiting-room
//                     transaction, one post
//   all/db4, all/db2  aal/noAsset and lda/noLock at once, with 4 and with 2 (the default)
//                     database connections
// and the baselines of the consumer prefetch, as noAsset, noLock and all/db2 with no prefetch
// limit (the broker hands each consumer its whole backlog at once):
//   aal/noAsset/unlimited, lda/noLock/unlimited, all/db2/unlimited

#include "bench/vellord/e2e_bench.h"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <utility>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/stdout_lines.h"
#include "bench/vellord/e2e_servers.h"
#include "tests/support/servers.h"
#include "tests/support/vellord/vellord_platform_peer.h"
#include "vellord/asset_alarm_handler.h"
#include "vellord/handler_context.h"
#include "vellord/lock_delay_handler.h"
#include "vellord/mq/supervised_connection_for_test.h"
#include "vellord/quarn/alarm_service.h"
#include "vellord/storage/db_wrapper.h"

namespace vellord_bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMessages = 5000;
constexpr const char* kAal = "alarm.logic.aal";
constexpr const char* kLda = "alarm.logic.lda";

struct Road : E2eServers {
  std::string aalQueue;
  std::string ldaQueue;
  test_support::VellordPlatformPeer platform;
  std::unique_ptr<vellord::quarn::QuarnAlarmService> alarms;
  vellord::HandlerContext ctx;
};
Road* road = nullptr;

std::string body(int64_t device, int64_t node) {
  return fmt::format(
      R"({{"triggeredOn":"2024-05-01T10:00:00Z","device":{{"id":{},"label":"Gate","type":3}},)"
      R"("nodes":[{{"id":{},"label":"door","alarmState":false,"nextAlarmState":true,)"
      R"("nextAlarmSeverity":"MAJOR","number":1,"type":"door","defaultAlarms":null,)"
      R"("alarms":[{{"state":"OPEN","time":"2024-05-01T09:59:00Z","category":"door"}}]}},)"
      R"({{"id":2,"label":"window","alarmState":false,"number":2,"type":"window",)"
      R"("defaultAlarms":null,"alarms":null}}]}})",
      device, node);
}

// A manager consuming both queues with their handlers, set up and running.
struct Consumer {
  vellord::mq::SupervisedConnection connection;
  explicit Consumer(vellord::mq::PumpSettings pump = {})
      : connection(road->broker->server.Url(), vellord::mq::kFastTimings, pump) {
    connection->AddDurableConsumer("quarn", road->aalQueue, kAal,
                                   vellord::AssetAlarmHandler(road->ctx));
    connection->AddDurableConsumer("quarn", road->ldaQueue, kLda,
                                   vellord::LockDelayHandler(road->ctx));
    connection.Start();
  }
};

// What one case publishes: kMessages messages on `key` for `device`, each with a node of
// its own when `freshNodes`.
struct Load {
  const char* key;
  int64_t device;
  bool freshNodes;
};

void run(benchmark::State& state, std::initializer_list<Load> loads, int connections = 2,
         vellord::mq::PumpSettings pump = {}) {
  road->config.QuarnDatabaseMax = connections;
  road->config.QuarnServiceIdle = connections;
  if (!vellord::storage::db().setup(road->config)) {
    state.SkipWithError("db setup failed");
    return;
  }
  for (auto _ : state) {
    if (!road->admin->Exec("DELETE FROM quarn_alarm_waiting_room")) {
      state.SkipWithError("could not empty the waiting room");
      break;
    }
    for (int i = 0; i < kMessages; ++i) {
      for (const Load& load : loads) {
        const std::string text = body(load.device, load.freshNodes ? 1000 + i : 1);
        if (auto s = road->broker->admin.Publish("quarn", load.key, text); !s) {
          state.SkipWithError(s.error().Text().c_str());
          return;
        }
      }
    }
    const size_t target = road->platform.AlarmPosts().size() + kMessages * loads.size();
    const auto start = Clock::now();
    {
      Consumer consumer(pump);
      if (!road->platform.WaitForAlarmPosts(target, 300s)) {
        state.SkipWithError("the posts did not all arrive");
        break;
      }
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages * static_cast<int64_t>(loads.size()));
}

void aalNoAsset(benchmark::State& state) { run(state, {{kAal, 1, false}}); }
void aalTx(benchmark::State& state) { run(state, {{kAal, 2, false}}); }
void aalRxFirst(benchmark::State& state) { run(state, {{kAal, 3, true}}); }
void ldaNoLock(benchmark::State& state) { run(state, {{kLda, 4, false}}); }
void ldaFirstArrival(benchmark::State& state) { run(state, {{kLda, 5, true}}); }
void allDb4(benchmark::State& state) { run(state, {{kAal, 1, false}, {kLda, 4, false}}, 4); }
void allDb2(benchmark::State& state) { run(state, {{kAal, 1, false}, {kLda, 4, false}}, 2); }
constexpr vellord::mq::PumpSettings kUnlimited{.prefetch = 0};
void aalNoAssetUnlimited(benchmark::State& state) {
  run(state, {{kAal, 1, false}}, 2, kUnlimited);
}
void ldaNoLockUnlimited(benchmark::State& state) {
  run(state, {{kLda, 4, false}}, 2, kUnlimited);
}
void allDb2Unlimited(benchmark::State& state) {
  run(state, {{kAal, 1, false}, {kLda, 4, false}}, 2, kUnlimited);
}

}  // namespace

#define E2E_CASE(name) "E2E/" name "/iterations:1/manual_time"

const Ratio kE2eAalRatios[2] = {
    {"aal TX / no asset", E2E_CASE("aal/tx"), E2E_CASE("aal/noAsset"), Metric::kRate, 0.5,
     false},
    {"aal RX first arrival / no asset", E2E_CASE("aal/rxFirst"), E2E_CASE("aal/noAsset"),
     Metric::kRate, 0.25, false},
};

const Ratio kE2eRatios[9] = {
    kE2eAalRatios[0],
    kE2eAalRatios[1],
    {"lda first arrival / no lock", E2E_CASE("lda/firstArrival"), E2E_CASE("lda/noLock"),
     Metric::kRate, 0.25, false},
    {"two queues at once, 4 connections / aal alone", E2E_CASE("all/db4"),
     E2E_CASE("aal/noAsset"), Metric::kRate, 1.8, false},
    {"two queues at once, 4 connections / lda alone", E2E_CASE("all/db4"),
     E2E_CASE("lda/noLock"), Metric::kRate, 1.8, false},
    {"two queues at once, 2 connections / 4 connections", E2E_CASE("all/db2"),
     E2E_CASE("all/db4"), Metric::kRate, 0.0, false},
    {"aal no asset, prefetch 100 / unlimited", E2E_CASE("aal/noAsset"),
     E2E_CASE("aal/noAsset/unlimited"), Metric::kRate, 0.9, false},
    {"lda no lock, prefetch 100 / unlimited", E2E_CASE("lda/noLock"),
     E2E_CASE("lda/noLock/unlimited"), Metric::kRate, 0.9, false},
    {"two queues, prefetch 100 / unlimited", E2E_CASE("all/db2"),
     E2E_CASE("all/db2/unlimited"), Metric::kRate, 0.9, false},
};

#undef E2E_CASE

bool RegisterE2eBenchmarks() {
  // The handler's "rule id" lines, one per message, would drown the figures.
  base::SetPrintSink([](std::string_view) {});
  road = new Road();
  if (!OpenE2eServers(*road)) return false;
  for (const char* sql :
       {"INSERT INTO quarn_device (device_id, asset_id) VALUES (1, NULL), (2, 5), (3, 6)",
        "INSERT INTO quarn_asset (asset_id, asset_name) VALUES (5, 'tx'), (6, 'rx')",
        "INSERT INTO quarn_asset_trigger (source_id, source_asset_id, node_number, node_type, "
        "asset_rule_id) VALUES (1, 5, 1, 'door', 1), (2, 6, 1, 'door', 2)"}) {
    if (auto s = road->admin->Exec(sql); !s) return Fail(s.error().Text());
  }
  road->aalQueue = test_support::UniqueName("vellord_bench_aal");
  road->ldaQueue = test_support::UniqueName("vellord_bench_lda");
  if (auto s = road->platform.Start(); !s) return Fail(s.error().Text());
  road->alarms = std::make_unique<vellord::quarn::QuarnAlarmService>(
      road->platform.URL(), std::string(test_support::VellordPlatformPeer::kUsername),
      std::string(test_support::VellordPlatformPeer::kPassword));
  road->ctx = vellord::HandlerContext{.alarmService = road->alarms.get(),
                                      .lockAlarmDelayTimeout = 3600};
  // The durable queues are the manager's to declare: one set-up before the first preload.
  {
    Consumer first;
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      auto counts = road->broker->admin.Counts(road->ldaQueue);
      if (counts && counts->consumers == 1) break;
      std::this_thread::sleep_for(20ms);
    }
  }
  const std::pair<const char*, void (*)(benchmark::State&)> cases[] = {
      {"E2E/aal/noAsset", aalNoAsset}, {"E2E/aal/tx", aalTx},
      {"E2E/aal/rxFirst", aalRxFirst}, {"E2E/lda/noLock", ldaNoLock},
      {"E2E/lda/firstArrival", ldaFirstArrival}, {"E2E/all/db4", allDb4},
      {"E2E/all/db2", allDb2},
      {"E2E/aal/noAsset/unlimited", aalNoAssetUnlimited},
      {"E2E/lda/noLock/unlimited", ldaNoLockUnlimited},
      {"E2E/all/db2/unlimited", allDb2Unlimited}};
  for (const auto& [name, fn] : cases) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime();
  }
  return true;
}

void TearDownE2eBenchmarks() {
  if (road == nullptr) return;
  if (road->broker) {
    for (const std::string& q : {road->aalQueue, road->ldaQueue}) {
      if (!q.empty()) (void)road->broker->admin.DeleteQueue(q);
    }
  }
  CloseE2eServers(*road);
  base::SetPrintSink({});
  road->platform.Stop();
  delete road;
  road = nullptr;
}

}  // namespace vellord_bench
