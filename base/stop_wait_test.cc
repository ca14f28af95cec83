#include "base/stop_wait.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(StopWait, WaitsUntilStoppedAndNotAfter) {
  StopWait stop;
  EXPECT_TRUE(stop.Wait(1ms));
  EXPECT_FALSE(stop.Stopped());
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.Stop();
  });
  EXPECT_FALSE(stop.Wait(std::chrono::hours(1)));  // ended by Stop, not by the hour
  stopper.join();
  EXPECT_TRUE(stop.Stopped());
  EXPECT_FALSE(stop.Wait(std::chrono::hours(1)));
}

}  // namespace
}  // namespace base
