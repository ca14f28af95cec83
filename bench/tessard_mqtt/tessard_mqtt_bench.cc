// tessard's mode "mqtt", both halves, each against a baseline measured in the same run:
//
// - Intake: messages per second from a QoS 1 publish (one publisher) to the row in state 3,
//   with 4 intake workers, the job-server stand-in and MariaDB; each message costs one
//   insert, one job-server connection, one push and one update. Baseline: a raw prepared
//   INSERT of the same row on 4 connections. vs_baseline is the intake's rate over the
//   baseline's (the target is at least 0.25); jobs_share is the share of the intake's time
//   that its workers spend in the per-message job-server connection (dial, push, close),
//   measured on its own from 4 threads.
// - Forwarder: rows per second from state 8 to state 0 with 10,000 ready rows over 100
//   serials in MariaDB and a platform peer that answers 200 at once, pool Max 2, against the
//   same number of SendDeviceUpdate calls from 4 threads with no database work.
//   vs_baseline is the forwarder's rate over the baseline's; the target is at least 0.5.
//
//   scripts/test-servers run build/bench/tessard_mqtt_bench

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <mqtt/async_client.h>

#include "base/clock.h"
#include "base/log.h"
#include "bench/paired_rounds.h"
#include "bench/spread.h"
#include "bench/tessard_bare_message.h"
#include "bench/warn_level_main.h"
#include "faktory/address.h"
#include "faktory/client.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_storage_service.h"
#include "tessard/db/message_table.h"
#include "tessard/forwarder.h"
#include "tessard/quarn/quarn_iot_service.h"
#include "tessard/receiver/mqtt_server.h"
#include "tessard/receiver/worker_service.h"
#include "tessard/worker/common/push_job.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/mysql_database.h"
#include "tests/support/servers.h"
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

[[noreturn]] void die(const std::string& why) { bench::Die("tessard_mqtt_bench", why); }

// ---- intake ----

constexpr int kIntakeMessages = 4'000;
constexpr int kIntakeWorkers = 4;
constexpr int kPublishWindow = 64;  // QoS 1 publishes in flight at once
const std::string kIntakeSerial = "863266050581563";
const std::string kIntakeTopic = "iot/up/sensor/" + kIntakeSerial;

// A 120-byte encrypted payload, binary as devices send it (it goes to the decryption job).
std::string intakePayload() {
  std::string p(120, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(i * 37 + 11);
  return p;
}

tessard::db::MessageStorageService openStore(const test_support::MySqlDatabase& database,
                                             int connections) {
  auto db = tessard::db::createDatabaseHandle(tessard::config::UpdateMySQLDSN(database.Dsn()),
                                              tessard::db::kEngineMySql,
                                              {.connections = connections});
  if (!db) die(db.error().Text());
  if (auto m = tessard::db::migrateMessageTable(*db); !m) die(m.error().Text());
  return tessard::db::MessageStorageService(std::move(*db), base::SystemClock());
}

test_support::FaktoryStandin& jobServer() {
  static test_support::FaktoryStandin* server = [] {
    auto* made = new test_support::FaktoryStandin();
    if (auto started = made->start(); !started) die(started.error().Text());
    ::setenv("FAKTORY_URL", made->url().c_str(), 1);
    return made;
  }();
  return *server;
}

double intakeBaselineRate = 0;
double jobServerSecondsPerMessage = 0;  // of one worker, from the part measured alone

void BM_IntakeBaseline(benchmark::State& state) {
  auto database = test_support::MySqlDatabase::Create();
  if (!database) die(database.error().Text());
  (void)openStore(*database, 1);  // the table
  std::vector<test_support::MySqlConnection> bare;
  for (int i = 0; i < kIntakeWorkers; ++i) {
    auto c = test_support::ConnectMySql(database->Server(), database->Name());
    if (!c) die(c.error().Text());
    if (mysql_set_character_set(c->get(), "utf8") != 0) die(mysql_error(c->get()));
    bare.push_back(std::move(*c));
  }
  // One statement per connection, each used by one thread only.
  std::deque<bench::BareStatement> inserts;
  for (test_support::MySqlConnection& c : bare) {
    inserts.emplace_back(c.get(), bench::kBareMessageInsert);
  }
  const std::string payload = intakePayload();
  std::atomic<int64_t> id{0};
  for (auto _ : state) {
    const double seconds = bench::Spread(kIntakeWorkers, kIntakeMessages, [&](int t, int) {
      bench::BareStatement& insert = inserts[static_cast<size_t>(t)];
      if (!bench::InsertBareMessage(insert, id++, kIntakeSerial, "sensor", kIntakeTopic,
                                    payload)) {
        die(insert.Error());
      }
    });
    state.SetIterationTime(seconds);
    intakeBaselineRate = kIntakeMessages / seconds;
  }
  state.counters["msgs_per_s"] = intakeBaselineRate;
}

// The job-server part of the intake alone: a connection per message (dial, push, close)
// from as many threads as the intake has workers.
void BM_IntakeJobServerPart(benchmark::State& state) {
  jobServer();
  for (auto _ : state) {
    const double seconds = bench::Spread(kIntakeWorkers, kIntakeMessages, [](int, int) {
      auto address = faktory::AddressFromEnvironment();
      if (!address) die(address.error().Text());
      auto connection = faktory::Client::dial({.address = *address});
      if (!connection) die(connection.error().Text());
      if (!tessard::worker::pushJob(**connection, tessard::worker::kDecryptJob,
                                    "00000000-0000-4000-8000-000000000000", kIntakeSerial,
                                    "sensor", 3)) {
        die("push refused");
      }
      (*connection)->close();
    });
    state.SetIterationTime(seconds);
    jobServerSecondsPerMessage = seconds * kIntakeWorkers / kIntakeMessages;
  }
  state.counters["msgs_per_s"] = kIntakeWorkers / jobServerSecondsPerMessage;
}

void BM_Intake(benchmark::State& state) {
  jobServer();
  auto broker = test_support::Mqtt();
  if (!broker) die(broker.error().Text());
  auto database = test_support::MySqlDatabase::Create();
  if (!database) die(database.error().Text());
  auto store = openStore(*database, kIntakeWorkers + 2);
  auto reader = test_support::ConnectMySql(database->Server(), database->Name());
  if (!reader) die(reader.error().Text());
  tessard::receiver::WorkerService intake(store, base::SystemClock());
  auto server = tessard::receiver::NewMqttServer(
      [&](int w, tessard::receiver::MqttJobs& jobs) { intake.Work(w, jobs); },
      {.Workers = kIntakeWorkers, .Broker = broker->host, .Port = broker->port,
       .Username = broker->user, .Password = broker->password,
       .ClientId = test_support::MqttClientId()});
  server->Connect();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the subscription is not waited for

  mqtt::async_client publisher(broker->Uri(), test_support::MqttClientId());
  publisher.connect(mqtt::connect_options_builder()
                        .user_name(broker->user)
                        .password(broker->password)
                        .max_inflight(kPublishWindow)
                        .finalize())
      ->wait();
  const std::string payload = intakePayload();
  auto queued = [&]() -> int64_t {
    const char* sql = "SELECT COUNT(*) FROM message WHERE state = 3";
    if (mysql_query(reader->get(), sql) != 0) die(mysql_error(reader->get()));
    MYSQL_RES* result = mysql_store_result(reader->get());
    MYSQL_ROW row = mysql_fetch_row(result);
    const int64_t n = std::strtoll(row[0], nullptr, 10);
    mysql_free_result(result);
    return n;
  };
  double rate = 0;
  int64_t done = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<mqtt::delivery_token_ptr> inFlight;
    for (int i = 0; i < kIntakeMessages; ++i) {
      if (inFlight.size() == kPublishWindow) {
        for (auto& token : inFlight) token->wait();
        inFlight.clear();
      }
      inFlight.push_back(publisher.publish(kIntakeTopic, payload, 1, false));
    }
    for (auto& token : inFlight) token->wait();
    done += kIntakeMessages;
    while (queued() < done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    rate = kIntakeMessages / seconds;
  }
  publisher.disconnect()->wait();
  state.counters["msgs_per_s"] = rate;
  if (intakeBaselineRate > 0) state.counters["vs_baseline"] = rate / intakeBaselineRate;
  if (jobServerSecondsPerMessage > 0) {
    // The workers' time per message is kIntakeWorkers / rate.
    state.counters["jobs_share"] = jobServerSecondsPerMessage * rate / kIntakeWorkers;
  }
}

// ---- forwarder ----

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
    const double seconds = bench::Spread(kBaselineThreads, kRows, [&](int, int) {
      if (!client.SendDeviceUpdate(kMessage)) die("baseline post failed");
    });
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

BENCHMARK(BM_IntakeBaseline)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntakeJobServerPart)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Intake)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwarderBaseline)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Forwarder)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunAtWarnLevel(argc, argv); }
