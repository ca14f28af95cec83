// Decryption jobs per second through the real worker manager (10 at a time), the job-server
// stand-in, MariaDB and a platform peer that answers at once, against the baseline of raw
// single-row UPDATEs per second on 10 connections through Connector/C prepared statements,
// measured in the same run (each job costs one select and three updates). vs_baseline is
// the jobs' rate over the updates'; the target is at least 0.15.
//
// The decryption jobs are pushed to the queue "critical", which is all the manager fetches
// here, so the parse jobs they push stay queued and cost nothing. Standard output (the
// jobs' lines) is sent to /dev/null while the manager runs.
//
//   scripts/test-servers run build/bench/tessard_jobs_rate_bench

#include <fcntl.h>
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/base64.h"
#include "base/clock.h"
#include "base/log.h"
#include "bench/paired_rounds.h"
#include "bench/spread.h"
#include "bench/tessard_bare_message.h"
#include "bench/warn_level_main.h"
#include "faktory/address.h"
#include "faktory/client.h"
#include "faktory/manager.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/crypt/aes_cipher.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_storage_service.h"
#include "tessard/db/message_table.h"
#include "tessard/quarn/quarn_iot_service.h"
#include "tessard/worker/common/faktory_worker_service.h"
#include "tessard/worker/common/push_job.h"
#include "tessard/worker/decryptor/decryptor_worker.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/mysql_database.h"
#include "tests/support/tessard/tessard_platform_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::IotRoute;
using test_support::TessardPlatformPeer;

// Rows per iteration; the baseline runs 4 × kJobs updates, so 8,000 per round against 2,000 jobs.
constexpr int kJobs = 2'000;
// Used as the manager's concurrency, the HTTP pool size and the baseline's number of connections
// and threads.
constexpr int kConcurrency = 10;
const std::string kKey = "0123456789abcdef";
const std::string kCounter(16, '\x5a');
const std::string kSerial = "863266050581563";

[[noreturn]] void die(const std::string& why) { bench::Die("tessard_jobs_rate_bench", why); }

// A 256-byte plaintext encrypted under kKey, in base64 as the intake stores it.
std::string payloadText() {
  // The stored bytes are kCounter followed by the cipher's output, and the whole is
  // base64-encoded.
  auto cipher = tessard::crypt::NewAESCipher(kKey);
  return base::Base64Encode(kCounter + cipher->Decrypt(kCounter + std::string(256, 'p')).value());
}

// Returns the first column of the first row as an integer; it is used only with COUNT(*) queries,
// which always yield one row.
int64_t countOf(MYSQL* mysql, const std::string& sql) {
  if (mysql_query(mysql, sql.c_str()) != 0) die(mysql_error(mysql));
  MYSQL_RES* result = mysql_store_result(mysql);
  MYSQL_ROW row = mysql_fetch_row(result);
  const int64_t n = std::strtoll(row[0], nullptr, 10);
  mysql_free_result(result);
  return n;
}

// The store is optional so the struct can be built from the moved database and reader first, then
// the store emplaced with its own handle; reader is a separate raw connection for bare inserts and
// polling.
struct Fixture {
  test_support::MySqlDatabase database;
  std::optional<tessard::db::MessageStorageService> store;
  test_support::MySqlConnection reader;
};

// `connections` sizes the store's pool; BM_DecryptionJobs passes 12, one per worker plus two more.
Fixture makeFixture(int connections) {
  auto database = test_support::MySqlDatabase::Create();
  if (!database) die(database.error().Text());
  auto db = tessard::db::createDatabaseHandle(tessard::config::UpdateMySQLDSN(database->Dsn()),
                                              tessard::db::kEngineMySql,
                                              {.connections = connections});
  if (!db) die(db.error().Text());
  if (auto m = tessard::db::migrateMessageTable(*db); !m) die(m.error().Text());
  auto reader = test_support::ConnectMySql(database->Server(), database->Name());
  if (!reader) die(reader.error().Text());
  Fixture f{std::move(*database), std::nullopt, std::move(*reader)};
  f.store.emplace(std::move(*db), base::SystemClock());
  return f;
}

// kJobs rows in state 3 (queued for decryption), bare-inserted; their ids.
std::vector<std::string> addRows(Fixture& f, int64_t first) {
  // The character set is set before the bare inserts that use this connection.
  if (mysql_set_character_set(f.reader.get(), "utf8") != 0) die(mysql_error(f.reader.get()));
  bench::BareStatement insert(f.reader.get(), bench::kBareMessageInsert);
  const std::string payload = payloadText();
  std::vector<std::string> ids;
  // n runs from first to first + kJobs − 1; with first = 2000 the ids end in 000000002000 through
  // 000000003999, zero-padded to 12 digits so they sort as strings in n order.
  for (int64_t n = first; n < first + kJobs; ++n) {
    if (!bench::InsertBareMessage(insert, n, kSerial, "sensor", "iot/up/sensor/" + kSerial,
                                  payload)) {
      die(insert.Error());
    }
    ids.push_back(fmt::format("00000000-0000-4000-8000-{:012d}", n));
  }
  // This touches every row in the table, earlier batches included; the done count in
  // BM_DecryptionJobs filters by id so older rows are not counted.
  if (mysql_query(f.reader.get(), "UPDATE message SET state = 3") != 0) {
    die(mysql_error(f.reader.get()));
  }
  return ids;
}

// Written by BM_JobsBaseline and read by BM_DecryptionJobs; while it is 0, vs_baseline is not
// reported.
double baselineRate = 0;

void BM_JobsBaseline(benchmark::State& state) {
  // One pooled connection is enough because the store only migrates the table here; the timed
  // updates go through the bare connections.
  Fixture f = makeFixture(1);
  const std::vector<std::string> ids = addRows(f, 0);
  std::vector<test_support::MySqlConnection> bare;
  for (int i = 0; i < kConcurrency; ++i) {
    auto c = test_support::ConnectMySql(f.database.Server(), f.database.Name());
    if (!c) die(c.error().Text());
    bare.push_back(std::move(*c));
  }
  // One statement per connection, each used by one thread only.
  std::deque<bench::BareStatement> updates;
  // A deque keeps earlier statements in place as more are emplaced, so no statement is moved after
  // it is prepared.
  for (test_support::MySqlConnection& c : bare) {
    updates.emplace_back(c.get(),
                         "UPDATE `message` SET `state` = ?, `updated_at` = ? WHERE (`id` = ?) AND "
                         "`deleted_at` IS NULL");
  }
  constexpr int kUpdates = 4 * kJobs;
  for (auto _ : state) {
    // t selects that thread's own statement; i varies the state value and the target row.
    const double seconds = bench::Spread(kConcurrency, kUpdates, [&](int t, int i) {
      bench::BareStatement& update = updates[static_cast<size_t>(t)];
      // The state cycles through 4, 5 and 6; i = 7 gives 5.
      int64_t stateValue = 4 + i % 3;
      MYSQL_TIME at = bench::MySqlNow();
      // The rows are reused in turn, so each of the 2,000 rows is updated four times; i = 2001
      // hits ids[1].
      std::string id = ids[static_cast<size_t>(i % kJobs)];
      MYSQL_BIND params[] = {bench::BindInt(stateValue), bench::BindTime(at),
                             bench::BindText(id)};
      if (!update.Exec(params)) die(update.Error());
    });
    state.SetIterationTime(seconds);
    // Only the last iteration's rate is kept.
    baselineRate = kUpdates / seconds;
  }
  state.counters["updates_per_s"] = baselineRate;
}

void BM_DecryptionJobs(benchmark::State& state) {
  test_support::FaktoryStandin jobServer;
  if (auto started = jobServer.start(); !started) die(started.error().Text());
  ::setenv("FAKTORY_URL", jobServer.url().c_str(), 1);
  TessardPlatformPeer peer;
  if (!peer.Start()) die("the platform peer did not start");
  // The secret answered is kKey in base64, the key the payload was encrypted with.
  peer.AnswerResult(IotRoute::kDeviceSecret,
                    TessardPlatformPeer::Record{{"key", base::Base64Encode(kKey)}});
  auto pool = plexo::CreateHttpServicePool(
      peer.URL(), std::string(TessardPlatformPeer::kUsername),
      std::string(TessardPlatformPeer::kPassword), kConcurrency, std::chrono::seconds(10),
      std::make_shared<plexo::BasicAuthentication>(), false, "ukzWorkerID");
  if (!pool) die("pool not created");
  const tessard::quarn::QuarnIotService client(**pool);
  // Ten workers plus two more connections.
  Fixture f = makeFixture(kConcurrency + 2);
  const tessard::worker::FaktoryWorkerService services{.quarnService = client,
                                                        .messageService = *f.store};
  const tessard::worker::DecryptorWorker decryptor{services};

  double rate = 0;
  // Advances by kJobs each iteration, so every batch has fresh ids.
  int64_t first = 0;
  for (auto _ : state) {
    const std::vector<std::string> ids = addRows(f, first);
    first += kJobs;
    {
      // The pushes finish and the connection closes before the clock starts, so pushing is not
      // part of the measured time.
      auto address = faktory::AddressFromEnvironment();
      if (!address) die(address.error().Text());
      auto pusher = faktory::Client::dial({.address = *address});
      if (!pusher) die(pusher.error().Text());
      for (const std::string& id : ids) {
        auto job = faktory::NewJob(std::string(tessard::worker::kDecryptJob),
                                   nlohmann::json::array({id}));
        if (!job) die(job.error().Text());
        // The manager below fetches only this queue.
        job->queue = "critical";
        job->SetCustom("jobId", id).SetCustom("serial", kSerial).SetCustom("deviceType", "sensor");
        if (auto pushed = (*pusher)->push(*job); !pushed) die(pushed.error().Text());
      }
      (*pusher)->close();
    }
    // A new manager is built each iteration, with logging discarded.
    faktory::Manager manager({.concurrency = kConcurrency,
                              .queues = {"critical"},
                              .startup_jitter = false,
                              .handle_signals = false,
                              .log = [](std::string_view) {}});
    manager.registerHandler(std::string(tessard::worker::kDecryptJob),
                            [&](faktory::JobContext& ctx, const nlohmann::json& args) {
                              return decryptor.Consume(ctx, args);
                            });
    // Flushing first keeps earlier output on the real stdout; fd 1 is saved with dup so it can be
    // restored after the run.
    std::fflush(stdout);
    const int savedStdout = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    // The timed span includes the manager's startup.
    const auto start = Clock::now();
    std::thread runner([&] { (void)manager.run(); });
    // State 6 marks rows done; the string comparison on id works because ids are zero-padded to a
    // fixed width.
    const std::string done = fmt::format(
        "SELECT COUNT(*) FROM message WHERE state = 6 AND id >= '{}'", ids.front());
    // Polling every 10 ms bounds the timing error to about that much.
    while (countOf(f.reader.get(), done) < kJobs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The time is taken before terminate, so shutdown is not counted.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    manager.terminate();
    runner.join();
    // A second flush sends the jobs' buffered lines to /dev/null before fd 1 is restored.
    std::fflush(stdout);
    ::dup2(savedStdout, 1);
    ::close(savedStdout);
    ::close(devNull);
    state.SetIterationTime(seconds);
    rate = kJobs / seconds;
  }
  state.counters["jobs_per_s"] = rate;
  // This relies on BM_JobsBaseline having run earlier in the same process.
  if (baselineRate > 0) state.counters["vs_baseline"] = rate / baselineRate;
}

// Three fixed iterations, timed by SetIterationTime rather than by the library's own clock.
BENCHMARK(BM_JobsBaseline)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptionJobs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunAtWarnLevel(argc, argv); }
