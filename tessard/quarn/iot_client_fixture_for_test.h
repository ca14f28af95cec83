#pragma once

// What the IoT client's tests share: the platform peer on loopback, a real pool with Basic
// login and 2 workers pointed at it (as tessard builds its pool), the client over that
// pool, and the captured log and standard output. Every test ends by checking that neither
// holds the pool's password, its Basic credential or a device key the peer returned.
// Tests only.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "tests/support/log_capture.h"
#include "tessard/quarn/quarn_iot_service.h"
#include "tests/support/tessard/tessard_platform_peer.h"

namespace tessard::quarn::testing {

using test_support::IotRoute;
using test_support::PeerRequest;
using test_support::PeerResponse;
using test_support::TessardPlatformPeer;
using Record = TessardPlatformPeer::Record;

// The device key the tests hand out; it must never be logged or printed.
inline constexpr std::string_view kDeviceKey = "q1dE7xK0bLmN3pRs5tUv8w==";

// An untrusted serial: blank, "/", "?", "#" and a non-ASCII letter, as one path segment and
// as one query value.
inline constexpr std::string_view kSerial = "a b/c?d#\xC3\xA9";
inline constexpr std::string_view kSerialSegment = "a%20b%2Fc%3Fd%23%C3%A9";
inline constexpr std::string_view kSerialQuery = "a+b%2Fc%3Fd%23%C3%A9";

inline std::unique_ptr<plexo::HttpServicePool> IotPool(const std::string& url) {
  using namespace std::chrono_literals;
  auto pool = plexo::CreateHttpServicePool(
      url, std::string(TessardPlatformPeer::kUsername),
      std::string(TessardPlatformPeer::kPassword), 2, 10s,
      std::make_shared<plexo::BasicAuthentication>(), false, "ukzWorkerID");
  EXPECT_TRUE(pool);
  return std::move(*pool);
}

class TessardIotClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Start()) << "the platform peer (tests/support/tessard) did not start";
    pool_ = IotPool(peer_.URL());
    client_.emplace(*pool_);
    ::testing::internal::CaptureStdout();
    capturing_ = true;
  }

  void TearDown() override {
    const std::string out = Stdout();
    const std::string logs = log_.AllText();
    const std::string secrets[] = {
        std::string(TessardPlatformPeer::kPassword),
        plexo::BasicCredential(TessardPlatformPeer::kUsername, TessardPlatformPeer::kPassword)
            .substr(6),
        std::string(kDeviceKey)};
    for (const std::string& secret : secrets) {
      EXPECT_EQ(logs.find(secret), std::string::npos) << "a secret in the log";
      EXPECT_EQ(out.find(secret), std::string::npos) << "a secret on standard output";
    }
  }

  // Standard output so far; ends the capture and passes what it held on (GoogleTest's own
  // failure messages among it), so call it once a test is done writing.
  std::string Stdout() {
    if (capturing_) {
      stdout_ = ::testing::internal::GetCapturedStdout();
      capturing_ = false;
      std::fputs(stdout_.c_str(), stdout);
    }
    return stdout_;
  }

  // The client's own records: module "quarn-iot" and "pagination".
  std::vector<nlohmann::json> ClientRecords() const {
    std::vector<nlohmann::json> out;
    for (auto& r : log_.Records()) {
      const std::string module = r.value("module", "");
      if (module == "quarn-iot" || module == "pagination") out.push_back(std::move(r));
    }
    return out;
  }

  const QuarnIotService& client() const { return *client_; }

  test_support::LogCapture log_;
  TessardPlatformPeer peer_;
  std::unique_ptr<plexo::HttpServicePool> pool_;
  std::optional<QuarnIotService> client_;

 private:
  bool capturing_ = false;
  std::string stdout_;
};

}  // namespace tessard::quarn::testing
