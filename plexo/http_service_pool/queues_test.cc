#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plexo/http_service_pool/bounded_queue.h"
#include "plexo/http_service_pool/reply_queue.h"

namespace plexo {
namespace {

TEST(BoundedQueue, PutWaitsWhileFullAndTakeKeepsOrder) {
  BoundedQueue<int> q(2);
  int a = 1, b = 2, c = 3;
  ASSERT_TRUE(q.Put(a));
  ASSERT_TRUE(q.Put(b));
  std::atomic<bool> third_in{false};
  std::thread producer([&] {
    EXPECT_TRUE(q.Put(c));
    third_in = true;
  });
  // The producer cannot get in until a slot frees: the queue holds its capacity.
  while (q.Size() < 2) std::this_thread::yield();
  EXPECT_FALSE(third_in.load());
  EXPECT_EQ(q.Take(), 1);
  producer.join();
  EXPECT_TRUE(third_in.load());
  EXPECT_EQ(q.Take(), 2);
  EXPECT_EQ(q.Take(), 3);
  EXPECT_EQ(q.Capacity(), 2u);
  EXPECT_EQ(BoundedQueue<int>(0).Capacity(), 1u);
}

TEST(BoundedQueue, CloseDrainsThenEndsAndRefusesPuts) {
  BoundedQueue<int> q(4);
  int v = 7;
  ASSERT_TRUE(q.Put(v));
  q.Close();
  EXPECT_FALSE(q.Put(v));
  EXPECT_EQ(v, 7);
  EXPECT_EQ(q.Take(), 7);
  EXPECT_EQ(q.Take(), std::nullopt);

  BoundedQueue<int> empty(1);
  std::thread blocked([&] { EXPECT_EQ(empty.Take(), std::nullopt); });
  empty.Close();
  blocked.join();
}

TEST(BoundedQueue, EveryItemReachesExactlyOneConsumer) {
  // Fast producers keep the consumers spinning; a slow one lets them park between items,
  // so every item must come with the wake-up of a parked consumer.
  struct Case {
    const char* name;
    int items;
    int producers;
    std::chrono::microseconds pause;  // between two puts of one producer
  } cases[] = {
      {"fast", 20000, 4, std::chrono::microseconds(0)},
      {"slow", 300, 1, std::chrono::microseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedQueue<int> q(8);
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.items));
    std::vector<std::thread> consumers;
    for (int n = 0; n < 4; ++n) {
      consumers.emplace_back([&] {
        while (auto item = q.Take()) seen[static_cast<std::size_t>(*item)]++;
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < c.producers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = p; i < c.items; i += c.producers) {
          int item = i;
          ASSERT_TRUE(q.Put(item));
          if (c.pause.count() > 0) std::this_thread::sleep_for(c.pause);
        }
      });
    }
    for (auto& t : producers) t.join();
    q.Close();
    for (auto& t : consumers) t.join();
    for (int i = 0; i < c.items; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)].load(), 1) << i;
  }
}

TEST(ReplyQueue, HandsOverTheOneReply) {
  // The reply may come before the caller waits, while it spins, or once it has parked.
  struct Case {
    const char* name;
    std::chrono::microseconds spin;
    std::chrono::microseconds put_after;
  } cases[] = {
      {"put first", std::chrono::microseconds(0), std::chrono::microseconds(0)},
      {"put while spinning", std::chrono::microseconds(100000), std::chrono::microseconds(1000)},
      {"put while parked", std::chrono::microseconds(0), std::chrono::microseconds(20000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyQueue q;
    std::thread worker([&] {
      std::this_thread::sleep_for(c.put_after);
      EXPECT_TRUE(q.Put(ServiceError::Local(kCodeNoAnswer)));
    });
    if (c.put_after.count() == 0) worker.join();
    auto reply = q.Take(c.spin);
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
