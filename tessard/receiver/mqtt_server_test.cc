// The intake's hand-off, without a broker: the message handler returns (and so lets the
// client acknowledge the message) only once a worker has taken the message.

#include "tessard/receiver/mqtt_server.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace tessard::receiver {
namespace {

using namespace std::chrono_literals;

// Workers that take one message each and then hold until released.
class HeldWorkers {
 public:
  void Work(int worker, MqttJobs& jobs) {
    {
      std::lock_guard lock(mu_);
      started_.insert(worker);
    }
    while (auto m = jobs.Receive()) {
      std::unique_lock lock(mu_);
      ++taken_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ > 0; });
      --released_;
    }
  }
  void ReleaseOne() {
    std::lock_guard lock(mu_);
    ++released_;
    changed_.notify_all();
  }
  bool AwaitTaken(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return taken_ >= n; });
  }
  std::set<int> Started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<int> started_;
  int taken_ = 0;
  int released_ = 0;
};

TEST(TessardIntake, HandlerReturnsOnlyOnceAWorkerTookTheMessage) {
  HeldWorkers held;
  auto server = NewMqttServer([&](int w, MqttJobs& jobs) { held.Work(w, jobs); },
                              MqttServerOptions{.Workers = 2});
  ASSERT_EQ(server->workerCount(), 2);
  // Both workers busy.
  server->MessageHandler(mqtt::make_message("iot/up/sensor/1", "a"));
  server->MessageHandler(mqtt::make_message("iot/up/sensor/2", "b"));
  ASSERT_TRUE(held.AwaitTaken(2));

  auto third = std::async(std::launch::async, [&] {
    server->MessageHandler(mqtt::make_message("iot/up/sensor/3", "c"));
  });
  // A queue with room for one would let the handler return here already.
  EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout);
  held.ReleaseOne();
  EXPECT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(held.AwaitTaken(3));
  for (int i = 0; i < 3; ++i) held.ReleaseOne();
}

TEST(TessardIntake, FewerThanOneWorkerStartsFour) {
  for (int workers : {0, -3}) {
    SCOPED_TRACE(workers);
    HeldWorkers held;
    auto server = NewMqttServer([&](int w, MqttJobs& jobs) { held.Work(w, jobs); },
                                MqttServerOptions{.Workers = workers});
    EXPECT_EQ(server->workerCount(), 4);
    for (int i = 0; i < 4; ++i) server->MessageHandler(mqtt::make_message("iot/up/a/1", "x"));
    ASSERT_TRUE(held.AwaitTaken(4));
    EXPECT_EQ(held.Started(), (std::set<int>{0, 1, 2, 3}));
    for (int i = 0; i < 4; ++i) held.ReleaseOne();
    server.reset();  // closes the hand-off; the workers end
  }
}

}  // namespace
}  // namespace tessard::receiver
