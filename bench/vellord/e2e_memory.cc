/*
 * Runs the built vellord binary against a fresh MariaDB database, the test broker and an
 * in-process platform peer, and prints its resident memory. RunE2eMemory prepares the database and
 * the "quarn" exchange, deletes the three fixed queues, writes the daemon's environment and
 * default script, and starts the daemon. It waits until each routing key is routable, then
 * publishes kAll messages across the three keys and samples the resident size at two checkpoints.
 * It then stops the daemon and hands the same harness and settings to backlogRow, which restarts
 * it against a silent platform. Every failure goes through fail, so the result is 0 or 1.
 */
#include "bench/vellord/e2e_memory.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "bench/resident.h"
#include "bench/vellord/rounds.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/loopback.h"
#include "tests/support/mysql_database.h"
#include "tests/support/servers.h"
#include "tests/support/wait.h"
#include "tests/support/vellord/platform_database.h"
#include "tests/support/vellord/vellord_platform_peer.h"

namespace vellord_bench {
namespace {

using namespace std::chrono_literals;

// Resident size is read once kFirst posts have arrived and again after kAll; kMostGrowthMb is only
// printed next to the growth, never compared.
constexpr int kFirst = 5'000;
constexpr int kAll = 50'000;
constexpr double kMostGrowthMb = 10;
constexpr uint32_t kBacklog = 100'000;
// The queue whose counts backlogRow polls; kQueues are deleted before and after so messages left
// by an earlier run add no posts.
constexpr const char* kLdaQueue = "quarn/lock-delay-alarm-logic";
const char* const kQueues[] = {"quarn/device-alarm-logic", "quarn/asset-alarm-logic",
                               "quarn/lock-delay-alarm-logic"};

// The device id also goes into the label, so every message text differs with `i`; probes use -1
// and the stalling message -2.
std::string body(int64_t device, int i) {
  return fmt::format(
      R"({{"triggeredOn":"2024-05-01T10:00:00Z","device":{{"id":{},"label":"Gate {}","type":3}},)"
      R"("nodes":[{{"id":2,"label":"window","alarmState":false,"number":2,"type":"window",)"
      R"("defaultAlarms":null,"alarms":[{{"state":"OPEN","time":"2024-05-01T09:59:00Z",)"
      R"("category":"door"}}]}}]}})",
      device, i);
}

// Returns 1, the status that RunE2eMemory and backlogRow pass up unchanged.
int fail(const std::string& why) {
  fmt::print(stderr, "vellord_bench: E2E/memory: {}\n", why);
  return 1;
}

// The resident size once it has stopped moving (two reads 500 ms apart within 0.5 MB).
std::optional<double> settledMb(pid_t pid) {
  // Up to 60 reads 500 ms apart (about 30 s). For example, readings 40.0, 41.2, 41.5 return 41.5
  // because 0.3 < 0.5. When the size never settles, the last reading is returned; any failed read
  // gives nullopt.
  std::optional<double> last = bench::ResidentMiB(pid);
  for (int i = 0; i < 60 && last; ++i) {
    std::this_thread::sleep_for(500ms);
    const std::optional<double> now = bench::ResidentMiB(pid);
    if (!now) return std::nullopt;
    if (std::abs(*now - *last) < 0.5) return now;
    last = now;
  }
  return last;
}

// vellord on a platform that never answers, its lock-delay worker stalled by the first
// message, then kBacklog messages more on that queue: the resident size with the backlog
// waiting, against the size before it.
int backlogRow(test_support::DaemonHarness& daemon, test_support::AmqpConnection& broker,
               const std::map<std::string, std::string>& settings) {
  // A port that takes connections and never answers: the alarm post never returns, so the
  // queue's worker stalls.
  const auto listener = test_support::ListenOnLoopback();
  if (!listener) return fail("no loopback port for the silent platform");
  const int silent = listener->fd;
  const int port = listener->port;
  std::map<std::string, std::string> env = settings;
  // Only the platform URL changes; database, broker and script settings are the first run's.
  env["QUARNSERVICE_URL"] = fmt::format("http://127.0.0.1:{}", port);
  daemon.WriteEnv(env);
  int status = 0;
  if (auto s = daemon.Start({"-level", "warn", "-format", "json"}); !s) {
    status = fail(s.error().Text());
  } else if (!test_support::WaitUntil([&] {
               auto c = broker.Counts(kLdaQueue);
               return c && c->consumers == 1;
             }, 60s)) {
    status = fail("vellord consumed no lock-delay queue");
  } else if (!broker.Publish("quarn", "alarm.logic.lda", body(1, -2)) ||
             !test_support::WaitUntil([&] {
               auto c = broker.Counts(kLdaQueue);
               return c && c->ready == 0;
             }, 60s)) {
    status = fail("the stalling message was not taken");
  } else if (const std::optional<double> before = settledMb(daemon.Pid()); !before) {
    status = fail("the resident size could not be read");
  } else {
    // Stops at the first failed publish, leaving that failure as the status.
    for (uint32_t i = 0; i < kBacklog && status == 0; ++i) {
      if (auto s = broker.Publish("quarn", "alarm.logic.lda", body(1, static_cast<int>(i))); !s) {
        status = fail(s.error().Text());
      }
    }
    // Once the size stops moving the broker has handed out what it will: the prefetch (all
    // of the backlog without one).
    const std::optional<double> with = status == 0 ? settledMb(daemon.Pid()) : std::nullopt;
    if (status == 0 && !with) status = fail("the resident size could not be read");
    std::optional<uint32_t> ready;
    // Read even on failure; printed as 0 when the counts cannot be read.
    if (auto c = broker.Counts(kLdaQueue)) ready = c->ready;
    if (status == 0) {
      // For example, 60.0 MB with the backlog against 40.0 MB before prints a ratio of 1.50.
      fmt::print("E2E/memory: vellord resident with a {}-message backlog on a stalled queue "
                 "{:.1f} MB ({} still on the broker), before it {:.1f} MB: ratio {:.2f}\n",
                 kBacklog, *with, ready.value_or(0), *before, *with / *before);
    }
  }
  // Reached on every path, so the daemon is stopped before the silent listener closes.
  daemon.Stop();
  ::close(silent);
  return status;
}

}  // namespace

int RunE2eMemory() {
  auto database = test_support::MySqlDatabase::Create();
  if (!database) return fail(database.error().Text());
  auto admin = test_support::MySqlAdmin::Connect(database->Server(), database->Name());
  if (!admin || !test_support::CreatePlatformTables(*admin) ||
      !admin->Exec("INSERT INTO quarn_device (device_id) VALUES (1)")) {
    return fail("the platform tables could not be made");
  }
  auto amqp = test_support::Amqp();
  if (!amqp) return fail(amqp.error().Text());
  auto broker = test_support::AmqpConnection::Open(*amqp);
  if (!broker || !test_support::DeclareQuarnExchange(*broker)) {
    return fail("the test broker cannot be used");
  }
  // Errors are ignored: on a first run the queues need not exist.
  for (const char* q : kQueues) (void)broker->DeleteQueue(q);
  test_support::VellordPlatformPeer platform;
  if (auto s = platform.Start(); !s) return fail(s.error().Text());

  int status = 0;
  {
    // Lives until after backlogRow, which restarts this same harness.
    test_support::DaemonHarness daemon(VELLORD_BINARY);
    // The device type has no stored script: the default one, which only posts.
    std::ofstream(daemon.Dir() + "/dal-default.script")
        << "quarn := import(\"quarn\")\nquarn.createAlarm(alarm)\n";
    // Kept so backlogRow can copy it and override the platform URL alone.
    const std::map<std::string, std::string> settings = {
        {"DEFAULT_SCRIPT_DIR", daemon.Dir()},
        {"RABBITMQ_URL", amqp->Url()},
        {"QUARN_DATABASE_URL", database->Dsn()},
        {"QUARNSERVICE_URL", platform.URL()},
        {"QUARNSERVICE_USERNAME", std::string(test_support::VellordPlatformPeer::kUsername)},
        {"QUARNSERVICE_PASSWORD", std::string(test_support::VellordPlatformPeer::kPassword)},
    };
    daemon.WriteEnv(settings);
    if (auto s = daemon.Start({"-level", "warn", "-format", "json"}); !s) {
      return fail(s.error().Text());
    }
    // Each queue is bound once a message to it is routed (one that is not is refused).
    const char* const keys[] = {"alarm.logic.dal", "alarm.logic.aal", "alarm.logic.lda"};
    for (const char* key : keys) {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      // Retried every 50 ms for up to 60 s per key. Each probe that gets through also yields a
      // post, which is why the wait target adds std::size(keys).
      while (!broker->Publish("quarn", key, body(1, -1))) {
        if (std::chrono::steady_clock::now() > deadline) return fail("vellord bound no queue");
        std::this_thread::sleep_for(50ms);
      }
    }
    std::optional<double> first;
    for (int i = 0; i < kAll && status == 0; ++i) {
      // Round-robin over dal, aal and lda, so each key receives a third of the messages.
      const char* key = keys[i % 3];
      if (auto s = broker->Publish("quarn", key, body(1, i)); !s) {
        status = fail(s.error().Text());
      } else if (i + 1 == kFirst || i + 1 == kAll) {
        // At the first checkpoint the target is 5000 + 3 = 5003 posts, with 600 s allowed.
        if (!platform.WaitForAlarmPosts(i + 1 + std::size(keys), 600s)) {
          status = fail("the posts did not all arrive");
        } else if (i + 1 == kFirst) {
          // May be nullopt; this is checked only at the second checkpoint.
          first = bench::ResidentMiB(daemon.Pid());
        } else if (auto last = bench::ResidentMiB(daemon.Pid()); first && last) {
          fmt::print("E2E/memory on {}: vellord resident after {} messages {:.1f} MB, after {} "
                     "{:.1f} MB: growth {:.1f} MB (at most {:g})\n",
                     bench::ProcessorName(), kFirst, *first, kAll, *last, *last - *first,
                     kMostGrowthMb);
        } else {
          status = fail("the resident size could not be read");
        }
      }
    }
    // Stopped before backlogRow rewrites the environment and starts it again.
    daemon.Stop();
    if (status == 0) status = backlogRow(daemon, *broker, settings);
  }
  for (const char* q : kQueues) (void)broker->DeleteQueue(q);
  return status;
}

}  // namespace vellord_bench
