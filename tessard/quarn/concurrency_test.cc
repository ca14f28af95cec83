// Many callers through one small pool: each call gets the answer to its own request.

#include <atomic>
#include <thread>

#include "tessard/quarn/iot_client_fixture_for_test.h"

namespace tessard::quarn::testing {
namespace {

// 32 threads make 24 calls each, 768 in all, over one client pool. (t + i) % 3 spreads every
// thread's calls across all three routes, so an answer delivered to the wrong caller would carry
// another thread's serial.
TEST_F(TessardIotClient, ConcurrentCallersEachGetTheirOwnAnswer) {
  // The peer echoes the serial of each request into its "result".
  peer_.Handle(IotRoute::kDeviceProfile, [](const TessardPlatformPeer::Call& c) {
    return test_support::JsonResponse(200, TessardPlatformPeer::Envelope({{"up", c.params.at(0)}}));
  });
  peer_.Handle(IotRoute::kOtaCheck, [](const TessardPlatformPeer::Call& c) {
    return test_support::JsonResponse(200, TessardPlatformPeer::Envelope({{"euid", c.params.at(0)}}));
  });
  peer_.Handle(IotRoute::kDeviceLookup, [](const TessardPlatformPeer::Call& c) {
    // Serials ending in an even digit exist.
    const std::string& target = c.request.target;
    // The serial is the last thing before the first "&" in the lookup's target. For "dev 3/4" the
    // last character is '4', giving count 1, so the device exists. Existence therefore follows i's
    // parity, which matches the check below.
    const char last = target[target.find('&') - 1];
    return test_support::JsonResponse(
        200, TessardPlatformPeer::Envelope({{"count", (last - '0') % 2 == 0 ? 1 : 0}}));
  });

  constexpr int kThreads = 32;
  constexpr int kCalls = 24;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string serial = fmt::format("dev {}/{}", t, i);
        switch ((t + i) % 3) {
          case 0: {
            auto p = client().GetDeviceProfile(serial);
            // A failed call and an answer for another serial both count as wrong.
            if (!p || p->Up != serial) ++wrong;
            break;
          }
          case 1: {
            auto u = client().CheckForUpdate(serial);
            if (!u || !*u || (*u)->Euid != serial) ++wrong;
            break;
          }
          default: {
            auto e = client().DeviceExists(serial);
            if (!e || *e != (i % 2 == 0)) ++wrong;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Exactly one peer request per call, 32 × 24 = 768, so no call was retried or dropped.
  EXPECT_EQ(peer_.Requests().size(), static_cast<size_t>(kThreads * kCalls));
}

}  // namespace
}  // namespace tessard::quarn::testing
