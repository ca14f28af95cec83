#include "vellord/storage/db_wrapper.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/db/mysql_connector.h"
#include "base/stdout_lines.h"
#include "tests/support/log_capture.h"
#include "tests/support/mysql_database.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/wait.h"

namespace vellord::storage {
namespace {

using namespace std::chrono_literals;

class DBWrapperTest : public test_support::MySqlDatabaseTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(base::db::InitMySqlLibrary()); }

  void TearDown() override {
    wrapper_.Stop();
    if (supervisor_.joinable()) supervisor_.join();
    base::SetPrintSink(nullptr);
    MySqlDatabaseTest::TearDown();
  }

  config::Configuration Config(std::string url, int64_t max = 2, int64_t idle = 2) {
    config::Configuration cfg;
    cfg.QuarnDatabaseUrl = std::move(url);
    cfg.QuarnDatabaseMax = max;
    cfg.QuarnServiceIdle = idle;
    return cfg;
  }

  // The test database through `proxy`.
  std::string Through(const test_support::TcpProxy& proxy) const {
    const auto& s = Database().Server();
    return fmt::format("{}:{}@tcp(127.0.0.1:{})/{}", s.user, s.password, proxy.Port(),
                       Database().Name());
  }

  void Start(config::Configuration cfg, SupervisorTimings timings) {
    cfg_ = std::move(cfg);
    supervisor_ = std::thread([this, timings] { wrapper_.Run(cfg_, timings); });
  }

  bool Works() { return wrapper_.Get("SELECT 1 AS one").has_value(); }

  test_support::LogCapture log_;
  DBWrapper wrapper_;
  config::Configuration cfg_;
  std::thread supervisor_;
};

TEST_F(DBWrapperTest, StickyErrorUntilTheNextSetUp) {
  auto before = wrapper_.Get("SELECT 1 AS one");
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().Text(), "not initialized");
  EXPECT_EQ(wrapper_.Query("SELECT 1 AS one").error().Text(), "not initialized");
  EXPECT_EQ(wrapper_.Queryx("SELECT 1 AS one").error().Text(), "not initialized");
  const PendingRow pending = wrapper_.QueryRowx("SELECT 1 AS one");
  EXPECT_EQ(pending.Read().error().Text(), "not initialized");

  auto proxy = test_support::TcpProxy::Start(Database().Server().host, Database().Server().port);
  ASSERT_TRUE(proxy) << proxy.error().Text();
  // A slow pass, so that the failed state lasts long enough to be looked at.
  Start(Config(Through(**proxy)), {.pass = 1500ms, .setupBackOff = 100ms});
  ASSERT_TRUE(test_support::WaitUntil([&] { return Works(); }));
  auto row = wrapper_.Get("SELECT 41 + 1 AS answer");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Int("answer").value_or(0), 42);
  auto rows = wrapper_.Query("SELECT 1 AS n UNION ALL SELECT 2");
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(1).Int("n").value_or(0), 2);
  EXPECT_TRUE(wrapper_.Queryx("SELECT 1 AS n FROM DUAL WHERE 1 = 0").value().empty());
  EXPECT_EQ(wrapper_.QueryRowx("SELECT ? AS n", {int64_t{7}}).Read()->Int("n").value_or(0), 7);
  EXPECT_TRUE(wrapper_.QueryRowx("SELECT 1 AS n FROM DUAL WHERE 1 = 0")
                  .Read()
                  .error()
                  .Is(base::db::ErrNoRows));

  (*proxy)->Refuse(true);
  (*proxy)->Cut();
  // The next ping fails: the handle goes, and every query gives the ping's error at once.
  ASSERT_TRUE(test_support::WaitUntil([&] { return !wrapper_.Stats().has_value(); }));
  auto sticky = wrapper_.Get("SELECT 1 AS one");
  auto again = wrapper_.Exec("DO 1");
  ASSERT_FALSE(sticky);
  ASSERT_FALSE(again);
  EXPECT_EQ(sticky.error(), again.error());  // the one error itself, not two statements' own
  EXPECT_NE(sticky.error().Text(), "not initialized");
  // The next pass sets up a new pool, whose queries meet the refusal themselves.
  ASSERT_TRUE(test_support::WaitUntil([&] { return wrapper_.Stats().has_value(); }));
  EXPECT_FALSE(Works());
  (*proxy)->Refuse(false);
  EXPECT_TRUE(test_support::WaitUntil([&] { return Works(); }));

  const std::string all = log_.AllText();
  EXPECT_EQ(all.find(Database().Server().password), std::string::npos);
  EXPECT_FALSE(log_.WithMessage("Database connection setup successfully").empty());
}

TEST_F(DBWrapperTest, AStringThatDoesNotParseIsTriedAgainAndPrinted) {
  std::mutex mu;
  std::string printed;
  base::SetPrintSink([&](std::string_view text) {
    std::lock_guard lock(mu);
    printed += text;
  });
  Start(Config("tuvo:Secr3t@tcp(127.0.0.1:1)"), {.pass = 50ms, .setupBackOff = 50ms});
  const std::string once =
      "Db error db setup failed: invalid connection string: missing the slash before the "
      "database name";
  ASSERT_TRUE(test_support::WaitUntil([&] {
    std::lock_guard lock(mu);
    return printed.size() >= 2 * once.size();
  }));
  wrapper_.Stop();
  supervisor_.join();
  std::lock_guard lock(mu);
  EXPECT_EQ(printed.substr(0, 2 * once.size()), once + once);
  EXPECT_EQ(printed.find('\n'), std::string::npos);
  EXPECT_EQ(printed.find("Secr3t"), std::string::npos);
  auto q = wrapper_.Get("SELECT 1 AS one");
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().Text().starts_with("db setup failed: ")) << q.error().Text();
  EXPECT_EQ(log_.AllText().find("Secr3t"), std::string::npos);
}

// The pings counted on the wire, where each is the one client packet of a single byte 0x0e
// (COM_PING), against the records of the supervisor, counted once it has stopped.
TEST_F(DBWrapperTest, EveryTenthGoodPingIsRecorded) {
  const auto& server = Database().Server();
  auto proxy = test_support::TcpProxy::Start(server.host, server.port);
  ASSERT_TRUE(proxy) << proxy.error().Text();
  std::mutex mu;
  std::map<int, std::string> pending;  // per connection, bytes not yet framed as a packet
  int pings = 0;
  (*proxy)->TapToServer([&](int connection, std::string_view bytes) {
    std::lock_guard lock(mu);
    std::string& buf = pending[connection];
    buf += bytes;
    for (;;) {
      if (buf.size() < 4) break;
      const size_t length = static_cast<unsigned char>(buf[0]) |
                            static_cast<unsigned char>(buf[1]) << 8 |
                            static_cast<unsigned char>(buf[2]) << 16;
      if (buf.size() < 4 + length) break;
      if (length == 1 && buf[4] == '\x0e') ++pings;
      buf.erase(0, 4 + length);
    }
  });
  Start(Config(Through(**proxy)), {.pass = 5ms, .setupBackOff = 5ms, .goodPingsPerRecord = 10});
  ASSERT_TRUE(log_.WaitFor(3, [](const nlohmann::json& r) {
    return r.value("message", "") == "Connection still good";
  }));
  wrapper_.Stop();
  supervisor_.join();
  const auto records = log_.WithMessage("Connection still good");
  std::lock_guard lock(mu);
  EXPECT_GE(pings, 30);
  EXPECT_EQ(records.size(), static_cast<size_t>(pings / 10)) << pings << " pings";
  for (const auto& r : records) {
    EXPECT_EQ(r.value("module", ""), "storage");
    EXPECT_EQ(r.value("level", ""), "debug");
  }
}

TEST_F(DBWrapperTest, PoolLimitsFromTheConfiguration) {
  struct Case {
    int64_t max;
    int wantOpen;
    bool waits;
  } cases[] = {{1, 1, true}, {0, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    DBWrapper w;
    ASSERT_TRUE(w.setup(Config(Database().Dsn(), c.max, 2)));
    std::thread other([&] { EXPECT_TRUE(w.Get("SELECT SLEEP(0.3) AS s")); });
    EXPECT_TRUE(w.Get("SELECT SLEEP(0.3) AS s"));
    other.join();
    auto stats = w.Stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->open, c.wantOpen);
    EXPECT_EQ(stats->waits > 0, c.waits);
  }
  // No idle connection kept: none of this database stays open after a query.
  DBWrapper none;
  ASSERT_TRUE(none.setup(Config(Database().Dsn(), 2, 0)));
  ASSERT_TRUE(none.Get("SELECT 1 AS one"));
  auto admin = test_support::MySqlAdmin::Connect();
  ASSERT_TRUE(admin);
  // The server ends a closed connection's thread a moment after the client has gone; the
  // pools of the cases above close theirs as they go too.
  std::string openNow;
  EXPECT_TRUE(test_support::WaitUntil([&] {
    auto open = admin->Column(fmt::format(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '{}'", Database().Name()));
    openNow = open ? open->at(0) : open.error().Text();
    return openNow == "0";
  }, std::chrono::seconds(10))) << openNow;
}

// Queries on three threads while a fourth drops and sets up the pool again and again.
TEST_F(DBWrapperTest, QueriesSurviveTheSwapOfThePool) {
  ASSERT_TRUE(wrapper_.setup(Config(Database().Dsn())));
  std::atomic<bool> done{false};
  std::atomic<int> good{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto row = wrapper_.Get("SELECT 1 AS one");
        (row && row->Int("one").value_or(0) == 1 ? good : failed)++;
      }
    });
  }
  std::thread swapper([&] {
    while (!done) {
      wrapper_.badState(base::Error("swapping"));
      (void)wrapper_.setup(Config(Database().Dsn()));
      // Each good pool serves a query before the next swap: on a slow (sanitized, loaded)
      // run a fixed pause can be shorter than any query, and then none would succeed.
      const int before = good;
      while (!done && good == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  swapper.join();
  EXPECT_EQ(good + failed, 900);
  EXPECT_GT(good, 0);
}

}  // namespace
}  // namespace vellord::storage
