// tessard -mode worker run whole against the job-server stand-in, MariaDB and the platform
// peer: the queues' strict priority, at most ten jobs at once, and the end on SIGTERM once
// the job in hand is done.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "faktory/address.h"
#include "faktory/client.h"
#include "faktory/job.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_storage_service.h"
#include "tessard/db/message_table.h"
#include "tests/integration/tessard/tessard_daemon.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/mysql_database.h"
#include "tests/support/tessard/tessard_platform_peer.h"
#include "tests/support/wait.h"

namespace tessard_tests {
namespace {

using namespace std::chrono_literals;
using test_support::IotRoute;
using test_support::PeerResponse;
using test_support::TessardPlatformPeer;

class TessardWorkerRoad : public test_support::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    auto db = tessard::db::createDatabaseHandle(tessard::config::UpdateMySQLDSN(Database().Dsn()),
                                                tessard::db::kEngineMySql, {.connections = 2});
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE(tessard::db::migrateMessageTable(*db));
    // store_ writes message rows the way the mqtt road would, which gives each pushed job a row id
    // to carry.
    store_.emplace(std::move(*db), base::SystemClock());
    ASSERT_TRUE(faktory_.start());
    ASSERT_TRUE(peer_.Start());
    // Each version report is held `hold_` and counted while it is.
    peer_.Handle(IotRoute::kDeviceVersion, [this](const TessardPlatformPeer::Call&) {
      {
        std::lock_guard lock(mu_);
        maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
        ++seen_;
      }
      // The hold is outside the lock, so concurrent calls overlap and inFlight_ counts how many
      // run at once; if the hold were under the lock, the maximum would always be 1.
      std::this_thread::sleep_for(hold_);
      std::lock_guard lock(mu_);
      --inFlight_;
      return PeerResponse{.body = TessardPlatformPeer::Envelope(true)};
    });
  }

  // A version job on `queue` for a fresh row; its jid.
  std::string pushVersionJob(const std::string& queue) {
    auto id = store_->Received("dev-1", "sensor", "iot/up/sensor/dev-1/version", "version",
                               R"({"version":"1"})");
    EXPECT_TRUE(id);
    // The job's only argument is the new row id.
    auto job = faktory::NewJob("ParseNBIoTVersion", nlohmann::json::array({*id}));
    EXPECT_TRUE(job);
    job->queue = queue;
    auto address = faktory::ParseAddress(faktory_.url());
    // Each push opens its own connection and closes it right after, so no client stays open while
    // the daemon runs.
    auto client = faktory::Client::dial({.address = *address});
    EXPECT_TRUE(client);
    EXPECT_TRUE((*client)->push(*job));
    (*client)->close();
    queueOf_[job->jid] = queue;
    return job->jid;
  }

  void start(TessardDaemon& d) {
    d.WriteEnv({{"TESSARD_DATABASE_URL", Database().Dsn()},
                {"FAKTORY_URL", faktory_.url()},
                {"QUARN_QUARNSERVICE_URL", peer_.URL()},
                {"QUARN_QUARNSERVICE_MAX", "16"},
                {"QUARN_PASSWORD", std::string(TessardPlatformPeer::kPassword)},
                {"APP_DEBUG_FORMAT", "json"}});
    ASSERT_TRUE(d.Start({"-mode", "worker"}));
  }

  // Read under mu_ because the peer's handler updates seen_ from its own threads.
  int seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  std::optional<tessard::db::MessageStorageService> store_;
  test_support::FaktoryStandin faktory_;
  TessardPlatformPeer peer_;
  std::map<std::string, std::string> queueOf_;
  // Long enough that several version reports are held at once; the TERM test raises it before
  // starting the daemon.
  std::chrono::milliseconds hold_ = 300ms;
  std::mutex mu_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
  int seen_ = 0;
};

TEST_F(TessardWorkerRoad, QueuesInStrictPriorityTenAtATime) {
  // All 15 jobs are queued before the daemon starts, lowest priority first, so any fetch order
  // other than by queue rank shows up.
  for (const std::string queue : {"bulk", "default", "critical"}) {
    for (int i = 0; i < 5; ++i) pushVersionJob(queue);
  }
  TessardDaemon d;
  start(d);
  ASSERT_TRUE(d.Await([&] { return faktory_.state().processed() == 15; })) << d.Stderr();
  EXPECT_EQ(d.Stop(), 0);

  const std::vector<std::string> order = faktory_.state().handedOut();
  ASSERT_EQ(order.size(), 15u);
  const std::map<std::string, int> rank = {{"critical", 0}, {"default", 1}, {"bulk", 2}};
  // Adjacent handed-out jobs must never rise in rank: critical then bulk passes, while bulk then
  // default fails.
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_LE(rank.at(queueOf_[order[i - 1]]), rank.at(queueOf_[order[i]]))
        << "a job of a later queue was fetched before one of an earlier queue";
  }
  std::lock_guard lock(mu_);
  // With 15 jobs each held 300ms, more than one must have run at once, but never more than ten.
  EXPECT_LE(maxInFlight_, 10);
  EXPECT_GT(maxInFlight_, 1) << "the jobs never ran side by side";
}

TEST_F(TessardWorkerRoad, TermEndsWithStatusZeroAfterTheJobInHand) {
  // The 2s hold keeps the job inside the peer's handler while Stop sends SIGTERM.
  hold_ = 2s;
  TessardDaemon d;
  start(d);
  const std::string jid = pushVersionJob("default");
  ASSERT_TRUE(d.Await([&] { return seen() == 1; })) << d.Stderr();
  EXPECT_EQ(d.Stop(), 0) << d.Stderr();
  EXPECT_EQ(faktory_.state().processed(), 1);
  // One processed job and no reservation left mean the job was finished and acknowledged before
  // the exit, not abandoned.
  EXPECT_TRUE(faktory_.state().reservations().empty());
}

// The jq runner processes that `parent` started.
std::vector<pid_t> runnersOf(pid_t parent) {
  std::vector<pid_t> out;
  // Goes through the numeric /proc entries. A process that exits in the meantime gives an empty
  // read and is skipped at the rfind check.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind of ") " finds the end of the command name even if the name contains parentheses; the
    // state and the parent pid follow it.
    const auto close = stat.rfind(") ");
    if (close == std::string::npos || stat.find("(tessard-jq-run") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

TEST_F(TessardWorkerRoad, TermEndsARunThatNeverEndsAndItsRunner) {
  // The profile's program reduces over range(1e18), so its runner does not finish on its own.
  peer_.AnswerResult(IotRoute::kDeviceCreate, TessardPlatformPeer::Record{{"DeviceId", 42}});
  peer_.AnswerResult(IotRoute::kDeviceProfile,
                     TessardPlatformPeer::Record{
                         {"up", base::Base64Encode("reduce range(1e18) as $i (0; 1) | {}")},
                         {"meta", base::Base64Encode("{}")}});
  auto id = store_->Received("dev-1", "sensor", "iot/up/sensor/dev-1", "", R"({"t":1})");
  ASSERT_TRUE(id);
  auto job = faktory::NewJob("ParseNBIoTMessage", nlohmann::json::array({*id}));
  ASSERT_TRUE(job);
  auto address = faktory::ParseAddress(faktory_.url());
  auto client = faktory::Client::dial({.address = *address});
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->push(*job));
  (*client)->close();

  TessardDaemon d;
  start(d);
  std::vector<pid_t> runners;
  ASSERT_TRUE(d.Await([&] {
    runners = runnersOf(d.Pid());
    // Waits until a runner child exists and the job is reserved, so that SIGTERM lands in the
    // middle of the run.
    return !runners.empty() && faktory_.state().reservations().size() == 1;
  })) << d.Stderr();
  // The job is given up at the shutdown time-out, its runner ended and reaped.
  EXPECT_EQ(d.Stop(), 0) << d.Stderr();
  // kill(pid, 0) still succeeds on a zombie, so a failure here shows the runner was also reaped.
  for (pid_t pid : runners) EXPECT_NE(::kill(pid, 0), 0) << "runner " << pid << " is left";
  const auto retries = faktory_.state().retries();
  ASSERT_EQ(retries.size(), 1u);
  ASSERT_TRUE(retries[0].job.failure);
  EXPECT_EQ(retries[0].job.failure->message,
            "failed parse message: jq program ended: stopped by the worker's shutdown");
}

}  // namespace
}  // namespace tessard_tests
