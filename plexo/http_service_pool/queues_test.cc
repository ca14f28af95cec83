#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plexo/http_service_pool/reply_queue.h"
#include "plexo/http_service_pool/work_queue.h"
#include "tests/support/wait.h"

namespace plexo {
namespace {

using Queue = WorkQueue<int>;
using How = Queue::Placement::How;

TEST(WorkQueue, LendsIdleWorkersThenQueuesInOrderAndWaitsForRoom) {
  Queue q(2, 2);
  int a = 1, b = 2, c = 3, d = 4;
  // Nothing waits: the callers borrow worker 1, then worker 2.
  auto first = q.Place(a);
  auto second = q.Place(a);
  ASSERT_EQ(first.how, How::kLent);
  EXPECT_EQ(first.worker, 1);
  ASSERT_EQ(second.how, How::kLent);
  EXPECT_EQ(second.worker, 2);
  // Both busy: items queue up to the capacity, and the next caller waits for room.
  ASSERT_EQ(q.Place(b).how, How::kQueued);
  ASSERT_EQ(q.Place(c).how, How::kQueued);
  std::atomic<bool> fourth_in{false};
  std::thread caller([&] {
    EXPECT_EQ(q.Place(d).how, How::kQueued);
    fourth_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(q.Size(), 2u);
  EXPECT_FALSE(fourth_in.load());
  // Worker 2 back while items wait: its thread (played here) takes them in order. Taking
  // one and releasing it lets the waiting caller in.
  q.Return(2);
  EXPECT_EQ(q.Take(2), 2);
  q.Release();
  caller.join();
  EXPECT_EQ(q.Take(2), 3);
  EXPECT_EQ(q.Take(2), 4);
  EXPECT_EQ(q.Idle(), 0u);
  // The thread finds the queue empty: worker 2 turns idle, and the next caller borrows it.
  std::thread worker2([&] { EXPECT_EQ(q.Take(2), std::nullopt); });
  ASSERT_TRUE(test_support::WaitUntil([&] { return q.Idle() > 0; }));
  auto again = q.Place(a);
  ASSERT_EQ(again.how, How::kLent);
  EXPECT_EQ(again.worker, 2);
  q.Close();
  worker2.join();
  EXPECT_EQ(q.Capacity(), 2u);
  EXPECT_EQ(Queue(0, 0).Capacity(), 1u);
  EXPECT_EQ(Queue(0, 0).Workers(), 1);
}

TEST(WorkQueue, CloseDrainsThenEndsAndRefusesPlaces) {
  Queue q(4, 1);
  int v = 7;
  ASSERT_EQ(q.Place(v).how, How::kLent);
  ASSERT_EQ(q.Place(v).how, How::kQueued);
  q.Close();
  int w = 8;
  EXPECT_EQ(q.Place(w).how, How::kClosed);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(q.Take(1), 7);
  EXPECT_EQ(q.Take(1), std::nullopt);

  Queue idle(1, 2);
  std::thread blocked([&] { EXPECT_EQ(idle.Take(2), std::nullopt); });
  idle.Close();
  blocked.join();
}

TEST(WorkQueue, EveryItemIsServedOnceAndNeverByMoreWorkersThanThereAre) {
  // Many callers for few workers keep items queued; a slow trickle lets the workers go idle
  // and be lent between items. Served items are counted whether a caller or a worker's
  // thread served them.
  struct Case {
    const char* name;
    int items;
    int callers;
    int workers;
    std::chrono::microseconds pause;  // between two items of one caller
  } cases[] = {
      {"busy", 20000, 16, 2, std::chrono::microseconds(0)},
      {"as many callers as workers", 20000, 4, 4, std::chrono::microseconds(0)},
      {"slow", 300, 3, 2, std::chrono::microseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue q(static_cast<std::size_t>(4 * c.workers), c.workers);
    std::vector<std::atomic<int>> served(static_cast<std::size_t>(c.items));
    std::atomic<int> busy{0};
    std::atomic<int> most{0};
    auto serve = [&](int item) {
      int now = ++busy;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      served[static_cast<std::size_t>(item)]++;
      --busy;
    };
    std::vector<std::thread> workers;
    for (int w = 1; w <= c.workers; ++w) {
      workers.emplace_back([&, w] {
        while (auto item = q.Take(w)) {
          serve(*item);
          q.Release();  // here by the worker: the test's callers wait for nothing
        }
      });
    }
    std::vector<std::thread> callers;
    for (int p = 0; p < c.callers; ++p) {
      callers.emplace_back([&, p] {
        for (int i = p; i < c.items; i += c.callers) {
          int item = i;
          auto placed = q.Place(item);
          ASSERT_NE(placed.how, How::kClosed);
          if (placed.how == How::kLent) {
            serve(item);
            q.Return(placed.worker);
          }
          if (c.pause.count() > 0) std::this_thread::sleep_for(c.pause);
        }
      });
    }
    for (auto& t : callers) t.join();
    q.Close();
    for (auto& t : workers) t.join();
    for (int i = 0; i < c.items; ++i) ASSERT_EQ(served[static_cast<std::size_t>(i)].load(), 1) << i;
    EXPECT_LE(most.load(), c.workers);
  }
}

TEST(ReplyQueue, HandsOverTheOneReply) {
  // The reply may come before the caller waits, about when it parks, or once it has parked.
  struct Case {
    const char* name;
    std::chrono::microseconds put_after;
  } cases[] = {
      {"put first", std::chrono::microseconds(0)},
      {"put about at once", std::chrono::microseconds(1)},
      {"put while parked", std::chrono::microseconds(20000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyQueue q;
    std::thread worker([&] {
      std::this_thread::sleep_for(c.put_after);
      EXPECT_TRUE(q.Put(ServiceError::Local(kCodeNoAnswer)));
    });
    if (c.put_after.count() == 0) worker.join();
    auto reply = q.Take();
    if (worker.joinable()) worker.join();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Code(), 514);
    EXPECT_EQ(reply->Header(), std::nullopt);
  }
}

#ifdef NDEBUG
TEST(ReplyQueue, RefusesASecondReply) {
  ReplyQueue q;
  ASSERT_TRUE(q.Put(std::make_unique<WebResponse>("first", 200, base::http::Headers{})));
  EXPECT_FALSE(q.Put(ServiceError::Local(kCodeNoAnswer)));
  EXPECT_EQ(q.Take()->Body(), "first");
}
#else
TEST(ReplyQueueDeathTest, SecondReplyStopsADebugBuild) {
  ReplyQueue q;
  ASSERT_TRUE(q.Put(std::make_unique<WebResponse>("first", 200, base::http::Headers{})));
  EXPECT_DEATH(q.Put(ServiceError::Local(kCodeNoAnswer)), "exactly one reply");
}
#endif

TEST(ServiceError, TextAndErrorValue) {
  EXPECT_EQ(ServiceError::Local(514)->Text(), "Exception (514) Body: ");
  ServiceError e(500, "{\"rc\":500}", base::http::Headers{{"X", "y"}});
  EXPECT_EQ(e.AsError().Text(), "Exception (500) Body: {\"rc\":500}");
  EXPECT_EQ(e.Header()->First("x"), "y");
}

}  // namespace
}  // namespace plexo
