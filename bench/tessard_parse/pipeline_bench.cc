// The whole pipeline, in messages per second from MQTT publish to the platform's POST:
// 5,000 JSON uplinks over 100 serials published with QoS 1 to a broker of the benchmark's
// own, as fast as the broker keeps them (at most 600 ahead of the table: Mosquitto drops a
// subscriber's messages past a queue of 1,000), tessard -mode mqtt and tessard -mode worker
// (default settings: 4 intake workers, pool Max 2, 10 jobs; APP_MESSAGE_CHECK_WAIT 100ms) on
// one MariaDB database, the job-server stand-in and a platform peer that answers at once,
// timed from the first publish to the 5,000th POST. Baseline, measured in the same run:
// bare single-connection prepared INSERTs of the same row through Connector/C. vs_baseline
// is the pipeline's rate over it; the target is at least 0.15. Also printed: p50 and p99 of
// each message's time from publish to POST, and the rows per state over the run, which show
// the stage that saturates first.
//
//   scripts/test-servers run build/bench/tessard_parse_bench --benchmark_filter='Pipeline'

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "bench/paired_rounds.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_table.h"
#include "tests/support/child_process.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/mqtt_publisher.h"
#include "tests/support/mysql_database.h"
#include "tests/support/own_mqtt_broker.h"
#include "tests/support/servers.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tessard/tessard_platform_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_support::IotRoute;
using test_support::PeerResponse;
using test_support::TessardPlatformPeer;

// The number of uplinks published and also the number of distinct POSTs the run waits for before
// it stops the clock.
constexpr int kMessages = 5'000;
// serialOf takes n modulo this, so the 5,000 messages spread evenly as 50 per serial.
constexpr int kSerials = 100;
constexpr int kBaselineRows = 3'000;
// Before each batch of 50 publishes, the publisher sleeps while the number published minus the
// rows in `message` exceeds this.
constexpr int kBrokerWindow = 600;  // published but not yet stored
// The device's up program passes `.msg.n` through, so each POST body carries the message's index
// and the peer handler can match it to its publish time.
const std::string kProgram =
    "{serial: .meta.serial, time: .meta.time, n: .msg.n, "
    "temperature: (if (.msg.temp | valid) then (.msg.temp | tonumber) else null end), "
    "update: {inputs: [{id: 1}, {id: 2}]}}";
// Two bits of the payload's `din` field flag inputs 1 and 2; payloadOf's `din` of n % 4 runs
// through all four combinations of those two bits.
const std::string kMeta = R"({"bitmask":{"digital":{"field":"din","bits":[)"
                          R"({"update":"inputs","id":1,"shift":0},)"
                          R"({"update":"inputs","id":2,"shift":1}]}}})";

// Set by BM_PipelineBaseline and read by BM_Pipeline, which is registered after it; it stays 0
// when a filter skips the baseline, and then no vs_baseline is reported.
double baselinePerSecond = 0;

[[noreturn]] void die(const std::string& why) { bench::Die("tessard_parse_bench", why); }

// The serial is the fixed prefix followed by n % 100 padded to four digits: n = 7 and n = 107 both
// give 863266050580007.
std::string serialOf(int n) { return fmt::format("86326605058{:04d}", n % kSerials); }
// The temperature is sent as a string so that the program's `valid` and `tonumber` branch is
// exercised; n = 13 gives temp "23.5", din 1 and n 13.
std::string payloadOf(int n) {
  return fmt::format(R"({{"time":1700000000,"temp":"2{}.5","din":{},"n":{}}})", n % 10, n % 4,
                     n);
}

// A fresh database of its own with the table `message`, and a handle on it.
std::pair<test_support::MySqlDatabase, base::db::Database> messageDatabase() {
  // A failure here, or when the handle or migration fails, ends the process through die instead of
  // returning.
  auto database = test_support::MySqlDatabase::Create();
  if (!database) die(database.error().Text());
  auto db = tessard::db::createDatabaseHandle(tessard::config::UpdateMySQLDSN(database->Dsn()),
                                              tessard::db::kEngineMySql, {});
  if (!db || !tessard::db::migrateMessageTable(*db)) die("the message table was not made");
  return {std::move(*database), std::move(*db)};
}

void BM_PipelineBaseline(benchmark::State& state) {
  auto [database, db] = messageDatabase();
  // A raw Connector/C connection to the same database, separate from the tessard handle, so the
  // baseline measures bare prepared inserts only.
  auto bare = test_support::ConnectMySql(database.Server(), database.Name());
  if (!bare) die(bare.error().Text());
  bench::BareStatement insert(
      bare->get(),
      "INSERT INTO message (id, created_at, updated_at, serial, type, message_type, topic, "
      "state, message_received, fault_code) VALUES (?, NOW(3), NOW(3), ?, ?, ?, ?, ?, ?, '')");
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int n = 0; n < kBaselineRows; ++n) {
      // A unique UUID-shaped id per row: n = 5 ends in 000000000005.
      std::string id = fmt::format("00000000-0000-4000-8000-{:012d}", n);
      std::string serial = serialOf(n), type = "sensor", messageType = "bsp";
      std::string topic = "iot/up/sensor/" + serial, payload = payloadOf(n);
      int64_t received = 2;
      // The binds follow the order of the statement's seven placeholders; the payload is bound as
      // a BLOB, not as text.
      MYSQL_BIND params[] = {bench::BindText(id),          bench::BindText(serial),
                             bench::BindText(type),        bench::BindText(messageType),
                             bench::BindText(topic),       bench::BindInt(received),
                             bench::BindText(payload, MYSQL_TYPE_BLOB)};
      if (!insert.Exec(params)) die(insert.Error());
    }
    // Rows per second of wall time over the single iteration, for example 3,000 rows in 1.5 s
    // gives 2,000.
    baselinePerSecond =
        kBaselineRows / std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["inserts_per_s"] = baselinePerSecond;
}

// Rows per state, sampled while the pipeline runs.
struct Sample {
  // Seconds since the pipeline's start when this sample was taken.
  double at_s = 0;
  int published = 0;
  int posted = 0;
  // Row count keyed by the `state` column; empty when the query failed.
  std::map<int64_t, int64_t> states;
};

void BM_Pipeline(benchmark::State& state) {
  auto [database, db] = messageDatabase();
  test_support::OwnMqttBroker broker;
  if (auto s = broker.Start(); !s) die(s.error().Text());
  test_support::FaktoryStandin faktory;
  if (auto s = faktory.start(); !s) die(s.error().Text());
  TessardPlatformPeer peer;
  if (auto s = peer.Start(); !s) die(s.error().Text());
  // Each serial is registered with device id 1000 + i and a record whose up program and meta are
  // base64-encoded.
  for (int i = 0; i < kSerials; ++i) {
    peer.AddDevice(serialOf(i), 1000 + i,
                   TessardPlatformPeer::Record{{"up", base::Base64Encode(kProgram)},
                                               {"meta", base::Base64Encode(kMeta)}});
  }
  // Both are indexed by the message's n; a default time point in postedAt means that message has
  // not been posted yet.
  std::vector<Clock::time_point> publishedAt(kMessages), postedAt(kMessages);
  std::atomic<int> posted = 0;
  std::mutex postedMu;
  // The handler counts only the first POST for each n within range, so repeated or unparseable
  // bodies never raise `posted`; JSON parse errors yield a discarded value instead of throwing.
  peer.Handle(IotRoute::kDeviceUpdate, [&](const TessardPlatformPeer::Call& call) {
    const auto body = nlohmann::json::parse(call.request.body.value_or("{}"), nullptr, false);
    const int n = body.is_object() ? body.value("n", -1) : -1;
    std::lock_guard lock(postedMu);
    if (n >= 0 && n < kMessages && postedAt[static_cast<size_t>(n)] == Clock::time_point{}) {
      postedAt[static_cast<size_t>(n)] = Clock::now();
      ++posted;
    }
    return PeerResponse{.body = TessardPlatformPeer::Envelope(nullptr)};
  });

  test_support::TempFolder folder("tessard-pipeline-bench");
  const auto& mqtt = broker.Server();
  {
    std::ofstream env(folder.Path() + "/.env");
    // The child processes share this one env file; only APP_MESSAGE_CHECK_WAIT is set beyond the
    // connection settings.
    env << "TESSARD_DATABASE_URL=" << database.Dsn() << "\nMQTT_BROKER=" << mqtt.host
        << "\nMQTT_PORT=" << mqtt.port << "\nMQTT_USERNAME=" << mqtt.user
        << "\nMQTT_PASSWORD=" << mqtt.password << "\nMQTT_CLIENT_ID=pipeline-bench-intake"
        << "\nFAKTORY_URL=" << faktory.url() << "\nQUARN_QUARNSERVICE_URL=" << peer.URL()
        << "\nQUARN_PASSWORD=" << TessardPlatformPeer::kPassword
        << "\nAPP_MESSAGE_CHECK_WAIT=100ms\n";
  }
  const std::string envFile = folder.Path() + "/.env";
  // Started with no -mode, unlike the intake below, which gets -mode mqtt.
  auto worker = test_support::ChildProcess::Start({TESSARD_BINARY, "-env", envFile},
                                                  {}, folder.Path() + "/worker.out",
                                                  folder.Path() + "/worker.err", folder.Path());
  auto intake = test_support::ChildProcess::Start(
      {TESSARD_BINARY, "-env", envFile, "-mode", "mqtt"}, {}, folder.Path() + "/mqtt.out",
      folder.Path() + "/mqtt.err", folder.Path());
  if (!worker || !intake) die("tessard did not start");
  // A fixed wait, not a readiness check; the publisher starts only after it.
  std::this_thread::sleep_for(std::chrono::seconds(3));  // connected and subscribed

  // Held in an optional so it can be disconnected by reset before the intake process is killed.
  std::optional<test_support::MqttPublisher> device(std::in_place, mqtt);

  std::vector<Sample> samples;
  std::atomic<int> published = 0;
  std::atomic<bool> sampling = true;
  const auto start = Clock::now();
  // Samples every 500 ms until `sampling` is cleared; `samples` is read by this thread alone until
  // the join after the timed loop.
  std::thread sampler([&] {
    while (sampling) {
      Sample s{std::chrono::duration<double>(Clock::now() - start).count(), published, posted,
               {}};
      // A failed query still records the sample, with an empty states map.
      if (auto rows = db.Query("SELECT state, COUNT(*) AS n FROM message GROUP BY state")) {
        for (const auto& r : *rows) s.states[r.Int("state").value()] = r.Int("n").value();
      }
      samples.push_back(std::move(s));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // Counts rows in every state; a failed query reads as 0 stored.
  const auto storedRows = [&] {
    auto row = db.QueryRow("SELECT COUNT(*) AS n FROM message");
    return row ? row->Int("n").value_or(0) : 0;
  };
  for (auto _ : state) {
    for (int n = 0; n < kMessages; ++n) {
      // Mosquitto drops a subscriber's messages beyond its queue of 1,000; stay below it.
      if (n % 50 == 0) {
        while (n - storedRows() > kBrokerWindow) std::this_thread::sleep_for(2ms);
      }
      // Taken just before the publish call, so each latency includes the time spent publishing.
      publishedAt[static_cast<size_t>(n)] = Clock::now();
      device->Publish("iot/up/sensor/" + serialOf(n), payloadOf(n));
      ++published;
    }
    // The wait for the last POST gives up after five minutes, which the check below reports as a
    // skipped run.
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (posted < kMessages && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The rate's interval runs from before the first publish to the end of this wait, so it includes
  // the whole drain of the backlog.
  const auto end = Clock::now();
  sampling = false;
  sampler.join();
  device.reset();
  (*intake)->signal(SIGKILL);
  (*worker)->signal(SIGTERM);
  (void)(*worker)->wait();
  // Skipping here also guarantees that every postedAt used for latencies below is set.
  if (posted < kMessages) {
    const std::string why = fmt::format("only {} of {} posted", posted.load(), kMessages);
    state.SkipWithError(why.c_str());
    return;
  }

  // For example, 5,000 messages in 20 s give 250 messages per second.
  const double rate = kMessages / std::chrono::duration<double>(end - start).count();
  std::vector<double> latencies;
  for (int n = 0; n < kMessages; ++n) {
    latencies.push_back(std::chrono::duration<double, std::milli>(
                            postedAt[static_cast<size_t>(n)] - publishedAt[static_cast<size_t>(n)])
                            .count());
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["messages_per_s"] = rate;
  // With 5,000 sorted latencies this is element 2,500, and the p99 below is element 4,950.
  state.counters["p50_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  if (baselinePerSecond > 0) state.counters["vs_baseline"] = rate / baselinePerSecond;

  // Where messages waited: not yet stored (intake), stored but not ready (jobs), ready but
  // not posted (forwarder).
  int64_t peakIntake = 0, peakJobs = 0, peakForwarder = 0;
  // The columns follow the sampled states: the 2-3 and 4-6 groups, state 8 as ready and state 0 as
  // done.
  std::printf("%7s %9s %7s %7s %7s %7s %7s %7s\n", "t (s)", "published", "stored", "2-3",
              "4-6", "8", "0", "posted");
  for (const Sample& s : samples) {
    int64_t stored = 0, queued = 0, jobs = 0;
    for (const auto& [st, n] : s.states) {
      stored += n;
      if (st == 2 || st == 3) queued += n;
      if (st >= 4 && st <= 6) jobs += n;
    }
    // Looked up with count first because at() throws on a missing key.
    const int64_t ready = s.states.count(8) ? s.states.at(8) : 0;
    const int64_t done = s.states.count(0) ? s.states.at(0) : 0;
    std::printf("%7.1f %9d %7lld %7lld %7lld %7lld %7lld %7d\n", s.at_s, s.published,
                static_cast<long long>(stored), static_cast<long long>(queued),
                static_cast<long long>(jobs), static_cast<long long>(ready),
                static_cast<long long>(done), s.posted);
    // `published` is read before the row count is queried, so stored can pass it and the
    // difference can go negative; the maximum with 0 keeps the peak at least 0.
    peakIntake = std::max<int64_t>(peakIntake, s.published - stored);
    peakJobs = std::max(peakJobs, queued + jobs);
    peakForwarder = std::max(peakForwarder, ready);
  }
  // On ties the worker is named first, then the intake.
  const char* first = peakJobs >= peakIntake && peakJobs >= peakForwarder ? "worker (jobs)"
                      : peakIntake >= peakForwarder                       ? "intake"
                                                                          : "forwarder";
  std::printf("peak backlog: intake %lld, jobs %lld, forwarder %lld -> saturates first: %s\n",
              static_cast<long long>(peakIntake), static_cast<long long>(peakJobs),
              static_cast<long long>(peakForwarder), first);
}

BENCHMARK(BM_PipelineBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);
// Real time, because the benchmark's thread mostly sleeps while the child processes work.
BENCHMARK(BM_Pipeline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
