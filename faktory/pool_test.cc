/*
 * Runs Pool against an in-process FaktoryStandin server: many threads borrowing through a counting
 * dialer, which replies leave a connection reusable, leases returned during exception unwinding,
 * surplus connections closed on return, and a refused dial reported as an error value.
 */
#include "faktory/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "faktory/standin_options_for_test.h"
#include "tests/support/faktory_standin/faktory_standin.h"

namespace faktory {
namespace {

using test_support::FaktoryStandin;

TEST(Pool, ManyThreadsPushingThroughFewIdleConnections) {
  FaktoryStandin server;
  ASSERT_TRUE(server.start(0));
  std::atomic<int> dials{0};
  // Wraps Client::dial to count every dial the pool makes.
  Pool pool(faktory_test::ClientOptionsFor(server), 4, [&](const ClientOptions& o) {
    ++dials;
    return Client::dial(o);
  });
  constexpr int kThreads = 16;
  constexpr int kJobs = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJobs; ++i) {
        auto job = NewJob("T", nlohmann::json::array({t, i}));
        auto lease = pool.borrow();
        // Each lease is released at the end of its iteration, so the threads keep recycling the
        // four idle slots.
        if (!job || !lease || !(*lease)->push(*job)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.state().queue("default").size(), static_cast<size_t>(kThreads * kJobs));
  const auto pushes = server.commands("PUSH");
  ASSERT_EQ(pushes.size(), static_cast<size_t>(kThreads * kJobs));
  for (const auto& p : pushes) {
    ASSERT_TRUE(nlohmann::json::accept(p.payload)) << p.payload;
  }
  EXPECT_LE(pool.idle(), 4u);
  // Up to 16 leases can be out at once and returns beyond four idle are closed, so later borrows
  // may redial; the bound allows twice the thread count.
  EXPECT_LE(dials.load(), kThreads * 2);

  // Dropped by the server: the next borrow notices and dials again.
  server.dropConnections();
  // Waiting until the server shows no open sockets makes sure every idle connection is already
  // dead when borrow checks it.
  ASSERT_TRUE(server.waitFor([&] { return server.openConnections() == 0; }));
  const int before = dials.load();
  auto lease = pool.borrow();
  ASSERT_TRUE(lease);
  EXPECT_TRUE((*lease)->push(*NewJob("T", nlohmann::json::array())));
  // Exactly one new dial: each dead idle connection is discarded by borrow, and only the final
  // fallback dials.
  EXPECT_EQ(dials.load(), before + 1);
}

TEST(Pool, BrokenConnectionsAreNotKeptErrorRepliesAre) {
  FaktoryStandin server;
  ASSERT_TRUE(server.start(0));
  Pool pool(faktory_test::ClientOptionsFor(server), 2);
  {
    auto lease = pool.borrow();
    ASSERT_TRUE(lease);
    // An error reply leaves the connection usable, so the lease returns it and one stays idle.
    server.failNext("FLUSH", "nope");
    EXPECT_FALSE((*lease)->flush());
  }
  EXPECT_EQ(pool.idle(), 1u);
  {
    auto lease = pool.borrow();
    ASSERT_TRUE(lease);
    // "!" is not a known reply type, so the reply cannot be parsed, and the connection is not kept
    // on return.
    server.sendRaw("!\r\n");
    EXPECT_FALSE((*lease)->flush());
  }
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(Pool, ALeaseReturnsOnAnExceptionAndExtrasAreClosed) {
  FaktoryStandin server;
  ASSERT_TRUE(server.start(0));
  Pool pool(faktory_test::ClientOptionsFor(server), 1);
  try {
    auto lease = pool.borrow();
    ASSERT_TRUE(lease);
    // Unwinding destroys the lease, which gives its connection back before the catch runs.
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(pool.idle(), 1u);
  {
    // With max_idle 1, a takes the idle connection and b dials; b is destroyed first and kept,
    // then a finds the slot full and is closed, giving exactly one END.
    auto a = pool.borrow();
    auto b = pool.borrow();
    ASSERT_TRUE(a && b);
  }
  EXPECT_EQ(pool.idle(), 1u);
  EXPECT_TRUE(server.waitFor([&] { return server.commands("END").size() == 1; }));
}

TEST(Pool, DialFailureIsAnErrorValue) {
  FaktoryStandin server;
  ASSERT_TRUE(server.start(0));
  auto options = faktory_test::ClientOptionsFor(server);
  // Stopping the server first makes the pool's dial be refused.
  server.stop();
  Pool pool(options, 2);
  auto lease = pool.borrow();
  ASSERT_FALSE(lease);
  EXPECT_NE(lease.error().Text().find("connect: Connection refused"), std::string::npos);
}

}  // namespace
}  // namespace faktory
