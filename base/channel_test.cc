#include "base/channel.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

using std::chrono::steady_clock;

TEST(Channel, KeepsOrderAndGivesWhatIsLeftAfterClose) {
  Channel<std::string> c(3);
  EXPECT_TRUE(c.Send("a"));
  EXPECT_TRUE(c.Send("b"));
  c.Close();
  EXPECT_FALSE(c.Send("c"));
  EXPECT_FALSE(c.TrySend("c"));
  EXPECT_EQ(c.Receive(), "a");
  EXPECT_EQ(c.TryReceive(), "b");
  EXPECT_EQ(c.Receive(), std::nullopt);
  EXPECT_EQ(c.ReceiveUntil(steady_clock::now() + std::chrono::hours(1)), std::nullopt);
}

TEST(Channel, TrySendDropsWhenFullAndCapacityIsAtLeastOne) {
  Channel<int> c(0);
  EXPECT_TRUE(c.TrySend(1));
  EXPECT_FALSE(c.TrySend(2));
  EXPECT_EQ(c.TryReceive(), 1);
  EXPECT_EQ(c.TryReceive(), std::nullopt);
}

TEST(Channel, ReceiveUntilGivesUpAtTheDeadline) {
  Channel<int> c(1);
  EXPECT_EQ(c.ReceiveUntil(steady_clock::now() + std::chrono::milliseconds(20)), std::nullopt);
}

TEST(Channel, SendBlocksWhileFullAndCloseReleasesABlockedSender) {
  Channel<int> c(1);
  ASSERT_TRUE(c.Send(1));
  std::atomic<int> sent{-1};
  std::thread sender([&] { sent = c.Send(2) ? 1 : 0; });
  EXPECT_EQ(c.Receive(), 1);  // makes room: the sender gets in
  sender.join();
  EXPECT_EQ(sent, 1);
  std::thread blocked([&] { sent = c.Send(3) ? 1 : 0; });
  c.Close();  // the channel holds 2, so this sender can only be released by the close
  blocked.join();
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(c.Receive(), 2);
  EXPECT_EQ(c.Receive(), std::nullopt);
}

TEST(Channel, ManySendersAndReceiversPassEveryValueOnce) {
  Channel<int> c(4);
  constexpr int kPerSender = 2000;
  std::vector<std::thread> threads;
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (auto v = c.Receive()) {
        sum += *v;
        ++count;
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < 3; ++s) {
    senders.emplace_back([&] {
      for (int i = 1; i <= kPerSender; ++i) ASSERT_TRUE(c.Send(i));
    });
  }
  for (auto& t : senders) t.join();
  c.Close();
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 3 * kPerSender);
  EXPECT_EQ(sum, 3L * kPerSender * (kPerSender + 1) / 2);
}

TEST(ChannelWaker, WakesAWaiterOverTwoChannels) {
  auto waker = std::make_shared<ChannelWaker>();
  Channel<int> results(2, waker);
  Channel<int> signals(1, waker);
  const uint64_t seen = waker->Count();
  EXPECT_FALSE(waker->WaitChange(seen, steady_clock::now() + std::chrono::milliseconds(10)));
  std::thread sender([&] { signals.TrySend(15); });
  EXPECT_TRUE(waker->WaitChange(seen, steady_clock::now() + std::chrono::hours(1)));
  sender.join();
  EXPECT_EQ(results.TryReceive(), std::nullopt);
  EXPECT_EQ(signals.TryReceive(), 15);
  const uint64_t again = waker->Count();
  results.Close();
  EXPECT_TRUE(waker->WaitChange(again, steady_clock::now() + std::chrono::hours(1)));
}

}  // namespace
}  // namespace base
