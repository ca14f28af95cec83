// The forwarder on the real table (MariaDB) and the real client, pool and platform peer: the
// order and overlap of the posts the platform sees, and which rows end completed.

#include "tessard/forwarder.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/virtual_clock.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_storage_service.h"
#include "tessard/db/message_table.h"
#include "tessard/quarn/iot_client_fixture_for_test.h"
#include "tests/support/mysql_database.h"
#include "tests/support/wait.h"

namespace tessard {
namespace {

using namespace std::chrono_literals;
using test_support::IotRoute;
using test_support::PeerResponse;
using test_support::TessardPlatformPeer;
using Clock = std::chrono::steady_clock;

// One post as the platform saw it.
struct Post {
  // The "serial" field of the posted body, as the peer's handler reads it back.
  std::string serial;
  int n = 0;  // the row's number within its serial, in creation order
  // Taken on the peer's handler thread before and after the serial's configured delay, so start to
  // end is the time the platform held the post.
  Clock::time_point start, end;
};

// Runs the forwarder against a migrated MariaDB message table and a platform peer; each test sets
// the peer's answer and delay per serial, and every post the peer receives is recorded under mu_
// for the checks.
class TessardForwarder : public test_support::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    // Six connections; db_ keeps a handle for the test's own queries, and the table is migrated
    // before the storage service takes the handle.
    auto db = db::createDatabaseHandle(config::UpdateMySQLDSN(Database().Dsn()),
                                       db::kEngineMySql, {.connections = 6});
    ASSERT_TRUE(db) << db.error().Text();
    db_.emplace(*db);
    ASSERT_TRUE(db::migrateMessageTable(*db_));
    // The storage service is given rowClock_, so addReady's 1 ms steps give each row its own
    // creation time.
    store_.emplace(std::move(*db), rowClock_);
    ASSERT_TRUE(peer_.Start());
    pool_ = quarn::testing::IotPool(peer_.URL());
    client_.emplace(*pool_);
    // Runs on the peer's threads. It parses serial and n, with defaults when absent, and sleeps
    // the serial's delay outside the lock. It appends the post only after that delay, so posts_ is
    // in order of end time, not of arrival.
    peer_.Handle(IotRoute::kDeviceUpdate, [this](const TessardPlatformPeer::Call& call) {
      Post post;
      post.start = Clock::now();
      const auto body = nlohmann::json::parse(call.request.body.value_or("{}"));
      post.serial = body.value("serial", "");
      post.n = body.value("n", -1);
      std::this_thread::sleep_for(delay(post.serial));
      post.end = Clock::now();
      // A serial with no status set is answered 200.
      const int answer = status(post.serial);
      std::lock_guard lock(mu_);
      posts_.push_back(post);
      return PeerResponse{.status = answer, .body = TessardPlatformPeer::Envelope(true)};
    });
  }
  void TearDown() override {
    // The forwarder is closed and its poller joined before the peer stops, so no worker is still
    // posting to it.
    stop();
    peer_.Stop();
  }

  // A ready row of `serial`, numbered `n`; rows are created a millisecond apart.
  std::string addReady(const std::string& serial, int n) {
    // Advancing before each insert makes creation times strictly increase, the order in which
    // posts of one serial are expected.
    rowClock_.Advance(1ms);
    auto id = store_->Received(serial, "sensor", "iot/up/sensor/" + serial, "", "{}");
    EXPECT_TRUE(id) << id.error().Text();
    // The message carries serial and n, which the peer's handler reads back into Post.
    const std::string message = nlohmann::json{{"serial", serial}, {"n", n}}.dump();
    EXPECT_TRUE(store_->Ready(*id, message));
    return *id;
  }

  void start(base::Duration pause) {
    // Workers start before the poller thread that hands them rows; pause is the wait between
    // passes.
    forwarder_.emplace(*client_, *store_, pause);
    forwarder_->StartWorkers();
    poller_ = std::thread([this] { forwarder_->Poll(); });
  }
  void stop() {
    // Does nothing when no forwarder runs, so TearDown can call it after a test has already
    // stopped.
    if (!forwarder_) return;
    // Close ends Poll, which lets the join return; the reset then destroys the forwarder.
    forwarder_->Close();
    poller_.join();
    forwarder_.reset();
  }

  int64_t stateOf(const std::string& id) {
    auto row = db_->QueryRow("SELECT state FROM message WHERE id = ?", {id});
    EXPECT_TRUE(row) << row.error().Text();
    // -1 when the query fails, a value no check expects.
    return row ? row->Int("state").value() : -1;
  }
  void expectCompleted(const std::string& id) {
    SCOPED_TRACE(id);
    auto row = db_->QueryRow(
        "SELECT state, completed_at, deleted_at FROM message WHERE id = ?", {id});
    ASSERT_TRUE(row) << row.error().Text();
    // A completed row has state 0 with both completed_at and deleted_at set.
    EXPECT_EQ(row->Int("state").value(), 0);
    EXPECT_TRUE(row->OptTime("completed_at").value().has_value());
    EXPECT_TRUE(row->OptTime("deleted_at").value().has_value());
  }
  // Rows still waiting to be posted: state 8 and not deleted. Zero means every ready row was
  // completed.
  int64_t liveReady() {
    return db_->QueryRow("SELECT COUNT(*) AS n FROM message WHERE state = 8 AND deleted_at IS NULL")
        ->Int("n")
        .value();
  }

  // A copy, so checks read it without holding mu_ while the peer may still append.
  std::vector<Post> posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }
  void setStatus(const std::string& serial, int status) {
    std::lock_guard lock(mu_);
    statuses_[serial] = status;
  }
  void setDelay(const std::string& serial, std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    delays_[serial] = d;
  }

  // Three serials whose rows go to three different workers.
  static std::vector<std::string> serialsOnDistinctWorkers() {
    // Tries candidate serials in turn and keeps one only when hash(s) % kForwarderWorkers gives a
    // worker index not yet taken, until three are kept.
    std::vector<std::string> serials;
    std::vector<uint32_t> taken;
    for (int i = 0; serials.size() < 3; ++i) {
      const std::string s = "86326605058" + std::to_string(1000 + i);
      const uint32_t q = hash(s) % kForwarderWorkers;
      if (std::find(taken.begin(), taken.end(), q) != taken.end()) continue;
      taken.push_back(q);
      serials.push_back(s);
    }
    return serials;
  }

  // The clock given to store_ to stamp rows.
  base::VirtualClock rowClock_{1'700'000'000};
  std::optional<base::db::Database> db_;
  std::optional<db::MessageStorageService> store_;
  TessardPlatformPeer peer_;
  std::unique_ptr<plexo::HttpServicePool> pool_;
  std::optional<quarn::QuarnIotService> client_;
  std::optional<Forwarder> forwarder_;
  std::thread poller_;

 private:
  // 200 unless setStatus chose another status for the serial.
  int status(const std::string& serial) {
    std::lock_guard lock(mu_);
    auto it = statuses_.find(serial);
    return it == statuses_.end() ? 200 : it->second;
  }
  // No delay unless setDelay chose one.
  std::chrono::milliseconds delay(const std::string& serial) {
    std::lock_guard lock(mu_);
    auto it = delays_.find(serial);
    return it == delays_.end() ? 0ms : it->second;
  }

  // Guards posts_, statuses_ and delays_, which both the peer's threads and the test thread use.
  std::mutex mu_;
  std::vector<Post> posts_;
  std::map<std::string, int> statuses_;
  std::map<std::string, std::chrono::milliseconds> delays_;
};

TEST_F(TessardForwarder, OneDevicesRowsArriveInOrderOneAtATimeAndDevicesOverlap) {
  // 30 rows, interleaved: each round n adds one row per serial, so creation order alternates
  // between serials.
  const auto serials = serialsOnDistinctWorkers();
  std::vector<std::string> ids;
  for (int n = 0; n < 10; ++n) {
    for (const std::string& s : serials) ids.push_back(addReady(s, n));
  }
  // 20 ms per post makes the posts of different workers long enough to overlap.
  for (const std::string& s : serials) setDelay(s, 20ms);
  // A 10 s pause means one pass posts every row before a second pass could start.
  start(10s);  // one pass
  ASSERT_TRUE(test_support::WaitUntil([&] { return liveReady() == 0; }, 30s));
  stop();

  const auto all = posts();
  ASSERT_EQ(all.size(), 30u);
  bool overlap = false;
  for (const std::string& s : serials) {
    SCOPED_TRACE(s);
    std::vector<Post> mine;
    for (const Post& p : all) {
      if (p.serial == s) mine.push_back(p);
    }
    ASSERT_EQ(mine.size(), 10u);
    for (size_t i = 0; i < mine.size(); ++i) {
      EXPECT_EQ(mine[i].n, static_cast<int>(i)) << "posted out of creation order";
      if (i > 0) {
        // A post of one serial must not start before the previous one ended: one post at a time
        // per device.
        EXPECT_GE(mine[i].start, mine[i - 1].end) << "two posts of one device at once";
      }
    }
    for (const Post& other : all) {
      if (other.serial == s) continue;
      // Two posts overlap when each starts before the other ends. For example, p from 0 to 20 ms
      // and other from 10 to 30 ms overlap, since 10 < 20 and 0 < 30.
      for (const Post& p : mine) overlap = overlap || (other.start < p.end && p.start < other.end);
    }
  }
  EXPECT_TRUE(overlap) << "the posts of different devices never overlapped";
  for (const std::string& id : ids) expectCompleted(id);
}

TEST_F(TessardForwarder, ASlowDeviceStallsThePollerAtItsWorker) {
  const auto serials = serialsOnDistinctWorkers();
  // Two rows of the slow device first, then one of another: the poller waits to hand the
  // second slow row over while the first is posted, and hands nothing else meanwhile.
  addReady(serials[0], 0);
  addReady(serials[0], 1);
  addReady(serials[1], 0);
  // 600 ms makes the stall large against the 50 ms slack checked below.
  setDelay(serials[0], 600ms);
  start(10s);
  ASSERT_TRUE(test_support::WaitUntil([&] { return liveReady() == 0; }, 30s));
  stop();
  const auto all = posts();
  ASSERT_EQ(all.size(), 3u);
  // posts_ is in order of end time, so when the poller waited as expected, the slow device's first
  // post comes first.
  const Post& slowFirst = all[0];
  // The other device's post is second or third, depending on whether it ends before the slow
  // device's second post.
  const Post& other = all[1].serial == serials[1] ? all[1] : all[2];
  EXPECT_EQ(slowFirst.serial, serials[0]);
  EXPECT_GE(other.start, slowFirst.end - 50ms) << "another device was posted while the poller "
                                                  "should have waited at the slow worker";
}

TEST_F(TessardForwarder, OnlyA200CompletesAndRefusedRowsArePostedAgainEachPass) {
  const std::string refused = "refused-500";
  const std::string created = "created-201";
  const std::string id500 = addReady(refused, 0);
  const std::string id201 = addReady(created, 0);
  setStatus(refused, 500);
  setStatus(created, 201);
  // A 100 ms pause makes passes repeat, so a refused row is posted again in each pass.
  start(100ms);
  auto postsOf = [&](const std::string& s) {
    int n = 0;
    for (const Post& p : posts()) n += p.serial == s;
    return n;
  };
  // Three posts of each serial prove both rows were read again in later passes.
  ASSERT_TRUE(test_support::WaitUntil([&] { return postsOf(refused) >= 3 && postsOf(created) >= 3; },
                                      30s));
  // Neither 500 nor 201 moves the row out of state 8.
  EXPECT_EQ(stateOf(id500), 8);
  EXPECT_EQ(stateOf(id201), 8);

  // Once the peer answers 200, a later pass completes both rows.
  setStatus(refused, 200);
  setStatus(created, 200);
  ASSERT_TRUE(test_support::WaitUntil([&] { return liveReady() == 0; }, 30s));
  stop();
  for (const std::string& id : {id500, id201}) expectCompleted(id);
}

TEST_F(TessardForwarder, APostSlowerThanThePauseIsPostedAgainAndCompletedOnce) {
  const std::string id = addReady("slow-device", 0);
  setDelay("slow-device", 500ms);
  // The 50 ms pause is far shorter than the 500 ms post, so the row, still ready, is read and
  // handed over again while the first post runs.
  start(50ms);
  ASSERT_TRUE(test_support::WaitUntil([&] { return liveReady() == 0; }, 30s));
  // The second post was handed over while the first was under way; let it end.
  ASSERT_TRUE(test_support::WaitUntil([&] { return posts().size() >= 2; }, 30s));
  stop();
  EXPECT_GE(posts().size(), 2u);
  auto row = db_->QueryRow("SELECT state, deleted_at FROM message WHERE id = ?", {id});
  ASSERT_TRUE(row);
  // The row ended completed, with state 0.
  EXPECT_EQ(row->Int("state").value(), 0);
  // Exactly one row in the table: the repeated post added none.
  EXPECT_EQ(db_->QueryRow("SELECT COUNT(*) AS n FROM message")->Int("n").value(), 1);
}

}  // namespace
}  // namespace tessard
