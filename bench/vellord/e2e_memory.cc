#include "bench/vellord/e2e_memory.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tests/support/amqp_broker.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/mysql_database.h"
#include "tests/support/servers.h"
#include "tests/support/vellord/platform_database.h"
#include "tests/support/vellord/vellord_platform_peer.h"

namespace vellord_bench {
namespace {

using namespace std::chrono_literals;

constexpr int kFirst = 5'000;
constexpr int kAll = 50'000;
constexpr double kMostGrowthMb = 10;
const char* const kQueues[] = {"quarn/device-alarm-logic", "quarn/asset-alarm-logic",
                               "quarn/lock-delay-alarm-logic"};

// VmRSS of `pid` in MB; none when it cannot be read.
std::optional<double> residentMb(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return std::nullopt;
}

std::string body(int64_t device, int i) {
  return fmt::format(
      R"({{"triggeredOn":"2024-05-01T10:00:00Z","device":{{"id":{},"label":"Gate {}","type":3}},)"
      R"("nodes":[{{"id":2,"label":"window","alarmState":false,"number":2,"type":"window",)"
      R"("defaultAlarms":null,"alarms":[{{"state":"OPEN","time":"2024-05-01T09:59:00Z",)"
      R"("category":"door"}}]}}]}})",
      device, i);
}

int fail(const std::string& why) {
  fmt::print(stderr, "vellord_bench: E2E/memory: {}\n", why);
  return 1;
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
  for (const char* q : kQueues) (void)broker->DeleteQueue(q);
  test_support::VellordPlatformPeer platform;
  if (auto s = platform.Start(); !s) return fail(s.error().Text());

  int status = 0;
  {
    test_support::DaemonHarness daemon(VELLORD_BINARY);
    // The device type has no stored script: the default one, which only posts.
    std::ofstream(daemon.Dir() + "/dal-default.script")
        << "quarn := import(\"quarn\")\nquarn.createAlarm(alarm)\n";
    daemon.WriteEnv({
        {"DEFAULT_SCRIPT_DIR", daemon.Dir()},
        {"RABBITMQ_URL", amqp->Url()},
        {"QUARN_DATABASE_URL", database->Dsn()},
        {"QUARNSERVICE_URL", platform.URL()},
        {"QUARNSERVICE_USERNAME", std::string(test_support::VellordPlatformPeer::kUsername)},
        {"QUARNSERVICE_PASSWORD", std::string(test_support::VellordPlatformPeer::kPassword)},
    });
    if (auto s = daemon.Start({"-level", "warn", "-format", "json"}); !s) {
      return fail(s.error().Text());
    }
    // Each queue is bound once a message to it is routed (one that is not is refused).
    const char* const keys[] = {"alarm.logic.dal", "alarm.logic.aal", "alarm.logic.lda"};
    for (const char* key : keys) {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (!broker->Publish("quarn", key, body(1, -1))) {
        if (std::chrono::steady_clock::now() > deadline) return fail("vellord bound no queue");
        std::this_thread::sleep_for(50ms);
      }
    }
    std::optional<double> first;
    for (int i = 0; i < kAll && status == 0; ++i) {
      const char* key = keys[i % 3];
      if (auto s = broker->Publish("quarn", key, body(1, i)); !s) {
        status = fail(s.error().Text());
      } else if (i + 1 == kFirst || i + 1 == kAll) {
        if (!platform.WaitForAlarmPosts(i + 1 + std::size(keys), 600s)) {
          status = fail("the posts did not all arrive");
        } else if (i + 1 == kFirst) {
          first = residentMb(daemon.Pid());
        } else if (auto last = residentMb(daemon.Pid()); first && last) {
          fmt::print("E2E/memory: vellord resident after {} messages {:.1f} MB, after {} "
                     "{:.1f} MB: growth {:.1f} MB (at most {:g})\n",
                     kFirst, *first, kAll, *last, *last - *first, kMostGrowthMb);
        } else {
          status = fail("the resident size could not be read");
        }
      }
    }
    daemon.Stop();
  }
  for (const char* q : kQueues) (void)broker->DeleteQueue(q);
  return status;
}

}  // namespace vellord_bench
