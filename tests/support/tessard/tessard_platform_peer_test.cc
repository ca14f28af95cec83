#include "tests/support/tessard/tessard_platform_peer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/base64.h"

namespace test_support {
namespace {

TEST(TessardPlatformPeer, MatchesTheRoutesOfTheIotClient) {
  struct Case {
    std::string method, target;
    std::optional<IotRoute> route;
    std::vector<std::string> params;
  } cases[] = {
      {"GET", "/quarnservice/iot/device?euid=a+b&DeviceCommunication=4", IotRoute::kDeviceLookup, {}},
      {"GET", "/quarnservice/iot/device/profile/a%20b%2Fc+d", IotRoute::kDeviceProfile, {"a b/c+d"}},
      {"GET", "/quarnservice/iot/device/profile/a/b", std::nullopt, {}},
      {"GET", "/quarnservice/iot/device/profile/", std::nullopt, {}},
      {"POST", "/quarnservice/iot/device/profile/x", std::nullopt, {}},
      {"PUT", "/quarnservice/iot/ota/schedule/link/update", IotRoute::kOtaState, {}},
      {"PUT", "/quarnservice/iot/ota/schedule/7/complete", IotRoute::kOtaScheduleComplete, {"7"}},
      {"GET", "/quarnservice/iot/ota/schedule/link/validate/42/%2E%2E", IotRoute::kOtaValidate,
       {"42", ".."}},
      {"PUT", "/quarnservice/iot/ota/schedule/link/delete/for/u1", IotRoute::kOtaLinksDelete, {"u1"}},
      {"GET", "/quarnservice/iot/../iot/device", std::nullopt, {}},
      {"GET", "/other/iot/device", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    PeerRequest r;
    r.method = c.method;
    r.target = c.target;
    const auto call = TessardPlatformPeer::Match(r);
    ASSERT_EQ(call.has_value(), c.route.has_value());
    if (!call) continue;
    EXPECT_EQ(call->route, *c.route);
    EXPECT_EQ(call->params, c.params);
  }
}

TEST(TessardPlatformPeer, ChecksTheAccountAndScriptsAnswers) {
  TessardPlatformPeer peer;
  ASSERT_TRUE(peer.Start());
  httplib::Client http(peer.URL());
  const httplib::Headers basic{
      {"Authorization", "Basic " + base::Base64Encode(std::string(TessardPlatformPeer::kUsername) +
                                                      ":" + std::string(TessardPlatformPeer::kPassword))}};
  EXPECT_EQ(http.Get("/quarnservice/iot/device/secret/S1")->status, 401);
  peer.AddDevice("S1", 5, nullptr, "a2V5");
  auto key = http.Get("/quarnservice/iot/device/secret/S1", basic);
  EXPECT_EQ(key->status, 200);
  EXPECT_EQ(key->body, TessardPlatformPeer::Envelope({{"key", "a2V5"}}));

  peer.RejectNext(IotRoute::kDeviceSecret, 1);
  EXPECT_EQ(http.Get("/quarnservice/iot/device/secret/S1", basic)->status, 401);
  EXPECT_EQ(http.Get("/quarnservice/iot/device/secret/S1", basic)->status, 200);

  peer.Answer(IotRoute::kDeviceSecret, {.status = 500});
  EXPECT_EQ(http.Get("/quarnservice/iot/device/secret/S1", basic)->status, 500);
  EXPECT_EQ(http.Get("/quarnservice/iot/nowhere", basic)->status, 404);
  EXPECT_EQ(http.Post("/quarnservice/iot/device/v2", basic, R"({"euid":"S9"})", "application/json")
                ->body,
            TessardPlatformPeer::Envelope({{"euid", "S9"}, {"DeviceId", 1001}}));
  EXPECT_EQ(peer.RequestsOf(IotRoute::kDeviceSecret).size(), 5u);
}

}  // namespace
}  // namespace test_support
