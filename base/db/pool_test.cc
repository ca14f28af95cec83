// The pool and the handle's retry rule over a scripted connector, where a lost connection can
// be made to order.

#include "base/db/pool.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/db/database.h"
#include "tests/support/wait.h"

namespace base::db {
namespace {

// What every fake connection shares with the test.
struct Script {
  std::atomic<int> connects = 0;
  std::atomic<int> runs = 0;
  bool refuse_connect = false;
  std::deque<bool> lose_next;  // per Run, in order: true loses the connection
};

class FakeConnection final : public Connection {
 public:
  explicit FakeConnection(Script& script) : script_(script) {}
  Status Run(std::string_view, const Params&, size_t, Outcome& out) override {
    ++script_.runs;
    lost_ = false;
    if (!script_.lose_next.empty()) {
      lost_ = script_.lose_next.front();
      script_.lose_next.pop_front();
    }
    if (lost_) {
      broken_ = true;
      return base::Fail(base::Error("Server has gone away"));
    }
    out.exec = {.rows_affected = 1, .last_insert_id = script_.runs};
    return Ok();
  }
  Status Simple(std::string_view) override { return Ok(); }
  Status Ping() override { return Ok(); }
  bool Broken() const override { return broken_; }
  bool Lost() const override { return lost_; }
  bool LooksAlive() override { return true; }

 private:
  Script& script_;
  bool broken_ = false;
  bool lost_ = false;
};

class FakeConnector final : public Connector {
 public:
  explicit FakeConnector(Script& script) : Connector(Engine::kMySql), script_(script) {}
  Result<std::unique_ptr<Connection>> Connect() override {
    if (script_.refuse_connect) return base::Fail(base::Error("Can't connect to server"));
    ++script_.connects;
    return std::unique_ptr<Connection>(std::make_unique<FakeConnection>(script_));
  }

 private:
  Script& script_;
};

Database open(Script& script, PoolOptions pool = {}) {
  Options options;
  options.pool = pool;
  return *Database::Open(std::make_unique<FakeConnector>(script), options);
}

TEST(Pool, ALostIdleConnectionIsRetriedOnceOnAFreshOne) {
  Script script;
  Database db = open(script);
  ASSERT_TRUE(db.Exec("UPDATE t SET x = 1"));  // leaves one idle connection
  ASSERT_EQ(script.connects, 1);

  script.lose_next = {true};
  auto retried = db.Exec("UPDATE t SET x = 2");
  ASSERT_TRUE(retried) << retried.error().Text();
  EXPECT_EQ(script.connects, 2);
  EXPECT_EQ(script.runs, 3);
  EXPECT_EQ(db.Stats().open, 1);  // the lost one was closed

  // Lost again on the fresh connection: no second retry, and the error is the client's.
  script.lose_next = {true, true};
  auto failed = db.Exec("UPDATE t SET x = 3");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "Server has gone away");
  EXPECT_EQ(script.runs, 5);
  EXPECT_EQ(db.Stats().open, 0);
}

TEST(Pool, ANewConnectionThatIsLostIsNotRetried) {
  Script script;
  Database db = open(script);
  script.lose_next = {true};
  EXPECT_FALSE(db.Exec("INSERT INTO t VALUES (1)"));  // first use: the statement may have run
  EXPECT_EQ(script.runs, 1);
}

TEST(Pool, TransactionsAreNeverRetried) {
  Script script;
  Database db = open(script);
  auto tx = db.Begin();
  ASSERT_TRUE(tx);
  script.lose_next = {true};
  EXPECT_FALSE(tx->Exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(script.runs, 1);
}

TEST(Pool, KeepsAtMostTheIdleLimitAndNeverMoreThanTheOpenLimit) {
  Script script;
  Database db = open(script, {.max_open = 3, .max_idle = 1});
  {
    auto a = db.Begin();
    auto b = db.Begin();
    auto c = db.Begin();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(db.Stats().open, 3);
  }
  EXPECT_EQ(db.Stats().open, 1);
  EXPECT_EQ(db.Stats().idle, 1);

  db.SetLimits(0, 0);  // no limit on open connections, none kept idle
  EXPECT_EQ(db.Stats().open, 0);
  ASSERT_TRUE(db.Exec("SELECT 1"));
  EXPECT_EQ(db.Stats().idle, 0);
}

TEST(Pool, AConnectFailureFreesItsPlace) {
  Script script;
  Database db = open(script, {.max_open = 1, .max_idle = 1});
  script.refuse_connect = true;
  auto refused = db.Exec("SELECT 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Can't connect to server");
  script.refuse_connect = false;
  EXPECT_TRUE(db.Exec("SELECT 1"));  // the failed attempt does not hold the only place
}

TEST(Pool, ThreadsSharingFewConnectionsNeverExceedTheOpenLimit) {
  Script script;
  struct Case {
    int max_open;
    int max_idle;
  } cases[] = {{1, 1}, {3, 2}, {0, 2}, {4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_open << " open, " << c.max_idle << " idle");
    Database db = open(script, {.max_open = c.max_open, .max_idle = c.max_idle});
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          if (!db.Exec("UPDATE t SET x = 1")) ++failed;
          if (c.max_open > 0 && db.Stats().open > c.max_open) ++failed;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    const PoolStats stats = db.Stats();
    EXPECT_EQ(stats.open, stats.idle);  // every connection came back
    EXPECT_LE(stats.idle, std::max(c.max_idle, 0));
  }
}

TEST(Pool, AWaitingCallerIsServedBeforeOneThatAsksLater) {
  Script script;
  auto pool = Pool::Make(std::make_unique<FakeConnector>(script), {.max_open = 1, .max_idle = 1});
  std::optional<Lease> held;
  {
    auto first = pool->Acquire();
    ASSERT_TRUE(first);
    held.emplace(std::move(*first));
  }
  std::atomic<bool> waiter_served = false;
  std::thread waiter([&] {
    auto lease = pool->Acquire();
    waiter_served = lease.has_value();
  });
  ASSERT_TRUE(test_support::WaitUntil([&] { return pool->Stats().waits > 0; }));
  // Giving the connection back and asking at once must not take it from the waiter.
  held.reset();
  {
    auto again = pool->Acquire();
    EXPECT_TRUE(waiter_served);
    EXPECT_TRUE(again) << again.error().Text();
  }
  waiter.join();
}

}  // namespace
}  // namespace base::db
