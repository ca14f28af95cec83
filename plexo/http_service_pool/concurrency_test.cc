// Many callers, many workers: every caller gets its own reply exactly once, and callers wait
// while the work queue is full. Run under the sanitizer builds as well.

#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "base/fnv.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/pool_fixture_for_test.h"
#include "tests/support/wait.h"

namespace plexo {
namespace {

using namespace std::chrono_literals;
using testing::PoolTest;
using test_support::PeerRequest;
using test_support::PeerResponse;

TEST_F(PoolTest, EveryCallerGetsItsOwnReplyOnce) {
  base::log::SetLevel(base::log::Level::kWarn);  // thousands of debug records help no one
  constexpr int kCallers = 32;
  constexpr int kPerCaller = 5000 / kCallers + 1;
  // The answer depends on the id alone, so each attempt of a request gets the same status.
  peer_.Route("GET", "/echo/*", [](const PeerRequest& r) {
    std::string id(r.Path().substr(6));
    std::uint32_t h = base::Fnv1a32(id);
    static constexpr int kStatuses[] = {200, 404, 401, 500};
    return PeerResponse{.status = kStatuses[h % 4],
                        .body = id,
                        .delay = h % 50 == 0 ? 5ms : 0ms};
  });
  auto p = pool({.provider = std::make_shared<BasicAuthentication>(), .max = 8});

  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < kPerCaller; ++i) {
        std::string id = fmt::format("{}-{}", c, i);
        Reply reply = p->Get("/echo/" + id);
        int want = std::array{200, 404, 401, 500}[base::Fnv1a32(id) % 4];
        if (reply == nullptr || reply->Body() != id || reply->Code() != want) ++wrong;
        ++done;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(done.load(), kCallers * kPerCaller);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(PoolTest, CallersWaitWhileTheQueueIsFull) {
  // The peer holds every answer until the gate opens.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  peer_.Route("GET", "/held", [&](const PeerRequest&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
    return PeerResponse{.status = 200};
  });
  auto p = pool({.max = 3});
  ASSERT_EQ(p->QueueCapacity(), 12u);

  constexpr int kCallers = 16;
  std::atomic<int> returned{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      EXPECT_EQ(p->Get("/held")->Code(), 200);
      ++returned;
    });
  }
  // Three requests in the workers' hands, twelve queued: the sixteenth caller is left
  // waiting to get in, and nobody has returned.
  ASSERT_TRUE(peer_.WaitForRequests(3));
  ASSERT_TRUE(test_support::WaitUntil([&] { return p->Backlog() >= 12; }));
  EXPECT_EQ(p->Backlog(), 12u);
  EXPECT_EQ(returned.load(), 0);
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  for (auto& t : callers) t.join();
  EXPECT_EQ(returned.load(), kCallers);
  EXPECT_EQ(peer_.Requests().size(), static_cast<std::size_t>(kCallers));
}

}  // namespace
}  // namespace plexo
