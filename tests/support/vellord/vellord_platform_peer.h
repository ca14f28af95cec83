#pragma once

// VellordPlatformPeer: the platform's REST service as vellord talks to it, on loopback, for
// the tests of its handlers and of the whole program. Two routes:
//   POST /quarnservice/iot/handle/alarm       every body recorded; the envelope with a null
//                                            "result"
//   GET  /quarnservice/iot/check/lock/in/use  the envelope with the scripted "result"
// Every request must carry "Authorization: Basic " + base64("<username>:<password>") of the
// account (default kUsername / kPassword), else it is answered 401; anything else is 404.
//
//   VellordPlatformPeer platform;
//   ASSERT_TRUE(platform.Start());
//   platform.SetLockResult("true");
//   platform.FailAlarmPosts(true);          // 200 with an empty body: the client's read fails
//   ASSERT_TRUE(platform.WaitForAlarmPosts(2));
//   EXPECT_EQ(platform.AlarmPosts()[0], R"({"triggeredOn":...})");
//
// Per-path faults and delays come from PlatformPeerScript. Lifetime and threads as HttpPeer:
// every method may be called from any thread while it serves.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tests/support/http_peer.h"
#include "tests/support/platform_peer_script.h"

namespace test_support {

class VellordPlatformPeer : public PlatformPeerScript {
 public:
  static constexpr std::string_view kUsername = "quarn_iotd";
  static constexpr std::string_view kPassword = "0123456789abcdef0123456789abcdef";
  static constexpr std::string_view kAlarmPath = "/quarnservice/iot/handle/alarm";
  static constexpr std::string_view kLockPath = "/quarnservice/iot/check/lock/in/use";

  VellordPlatformPeer();
  VellordPlatformPeer(const VellordPlatformPeer&) = delete;
  VellordPlatformPeer& operator=(const VellordPlatformPeer&) = delete;

  [[nodiscard]] base::Status Start() { return http_.Start(); }
  void Stop() { http_.Stop(); }
  [[nodiscard]] std::string URL() const { return http_.URL(); }

  // The bodies of the alarm posts so far (failed ones included), in arrival order.
  [[nodiscard]] std::vector<std::string> AlarmPosts() const;
  [[nodiscard]] bool WaitForAlarmPosts(
      std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // While set, alarm posts are answered 200 with an empty body, which the client fails to read
  // as the envelope.
  void FailAlarmPosts(bool fail);

  // The JSON of the lock check's "result" member ("true", "\"true\""); none leaves the member
  // out. Default: false.
  void SetLockResult(std::optional<std::string> json);
  // The targets of the lock checks so far ("/quarnservice/...?accessPointId=...").
  [[nodiscard]] std::vector<std::string> LockChecks() const;

  [[nodiscard]] std::vector<PeerRequest> Requests() const { return http_.Requests(); }

 private:
  PeerResponse alarm(const PeerRequest& request);
  PeerResponse lock(const PeerRequest& request);
  // The account check, the faults and the delays around `answer`.
  PeerResponse served(const PeerRequest& request, PeerResponse (VellordPlatformPeer::*answer)(
                                                       const PeerRequest&));

  HttpPeer http_;
  mutable std::mutex mu_;  // guards everything below
  mutable std::condition_variable posted_;
  std::vector<std::string> posts_;
  bool failPosts_ = false;
  std::optional<std::string> lockResult_ = "false";
};

}  // namespace test_support
