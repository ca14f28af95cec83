/*
 * Checks the device API's Basic authentication and error answers by serving the real controller
 * routes, with request log and recovery, against the platform peer fixture. Each test calls Serve
 * with or without authentication first; TearDown stops serving and then fails if standard output
 * or the log holds the password. The peer counts requests per route, so tests prove which calls
 * reached the platform.
 */
#include "tessard/ota/controller/device_login.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "tessard/ota/controller/ota_controller.h"
#include "tessard/ota/controller/serving_for_test.h"
#include "tessard/quarn/iot_client_fixture_for_test.h"
#include "tessard/service/ota_quarn_service.h"
#include "tests/support/print_capture.h"

namespace tessard::ota {
namespace {

using quarn::testing::IotRoute;

// The colon proves credentials are split at the first ":" only; TearDown searches the output for
// this string.
constexpr std::string_view kPassword = "Pw:with-colon";

// The device API as the road builds it, over the real client and pool and the platform peer,
// with the request log on so that standard output can be searched for the password.
class OtaDeviceLogin : public quarn::testing::TessardIotClient {
 protected:
  void SetUp() override {
    TessardIotClient::SetUp();
    peer_.AddDeviceLogin("dev-1", std::string(kPassword));
  }
  void TearDown() override {
    serving_.reset();
    EXPECT_EQ(printed_.Text().find(kPassword), std::string::npos)
        << "the password on standard output";
    EXPECT_EQ(log_.AllText().find(kPassword), std::string::npos) << "the password in the log";
    TessardIotClient::TearDown();
  }

  void Serve(bool auth) {
    // With the request log on, a logged password would show up in TearDown's searches.
    e_.UseRequestLog();
    e_.UseRecovery();
    if (auth) {
      // Only paths under the group's prefix are challenged, and every header that yields a user
      // and password becomes a platform login.
      e_.UseBasicAuth(group_.Prefix(), "Restricted", [this](auto user, auto password) {
        return checkDeviceLogin(client(), user, password);
      });
    }
    controller_.createRoutes();
    serving_.emplace(e_);
    serving_->Start();
  }
  httplib::Result get(const std::string& path, const std::string& authorization) {
    auto client = serving_->Client();
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    return client.Get(path, headers);
  }
  static std::string basic(std::string_view user, std::string_view password) {
    return "Basic " + base::Base64Encode(fmt::format("{}:{}", user, password));
  }

  // Members are built in declaration order, and each below refers to ones above it, so this order
  // must stay.
  service::OtaQuarnService service_{client()};
  WebServer e_;
  RouteGroup group_{e_, "/nb-iot/device/v1"};
  otaController controller_{e_, group_, service_};
  // Optional so that Serve builds it once the routes exist and TearDown stops it before its
  // checks.
  std::optional<testing::Serving> serving_;
  test_support::PrintCapture printed_;
};

TEST_F(OtaDeviceLogin, WithoutUsableCredentialsEveryPathIsChallengedAndThePlatformNeverAsked) {
  Serve(true);
  // An unknown path and the group root are challenged as well, before any 404.
  const char* paths[] = {"/nb-iot/device/v1/ota/check/E1", "/nb-iot/device/v1/ota/12/7",
                         "/nb-iot/device/v1/unknown", "/nb-iot/device/v1"};
  // No header, another scheme, bad base64, no colon, a bare scheme: none yields credentials to
  // send on.
  const std::string authorizations[] = {"", "Bearer abc", "Basic !!!not-base64",
                                        "Basic " + base::Base64Encode("no-colon"), "Basic"};
  for (const char* path : paths) {
    for (const std::string& authorization : authorizations) {
      SCOPED_TRACE(fmt::format("{} with [{}]", path, authorization));
      auto res = get(path, authorization);
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->status, 401);
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), R"(Basic realm="Restricted")");
      EXPECT_EQ(res->body, R"({"message":"Unauthorized"})");
    }
    auto client = serving_->Client();
    auto posted = client.Post(std::string(path) + "?state=done", "", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 401);
  }
  // None of these requests reached the platform.
  EXPECT_TRUE(peer_.Requests().empty());
  // Outside the group no credentials are asked for.
  auto outside = get("/elsewhere", "");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 404);
}

TEST_F(OtaDeviceLogin, RefusedCredentialsAreUnauthorizedAndAcceptedOnesLogInOnEveryRequest) {
  Serve(true);
  // The platform refuses the wrong password, and the 401 body carries the login error's text.
  auto refused = get("/nb-iot/device/v1/ota/check/E1", basic("dev-1", "wrong"));
  ASSERT_TRUE(refused) << httplib::to_string(refused.error());
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body,
            R"({"error":{"sfc":"UNAUTHORIZED","message":"failed to login device"}})");
  EXPECT_TRUE(peer_.RequestsOf(IotRoute::kOtaCheck).empty());

  // The scheme's name in any case; the password split at the first ":" only.
  for (const char* scheme : {"Basic ", "basic "}) {
    auto accepted = get("/nb-iot/device/v1/ota/check/E1",
                        scheme + base::Base64Encode(fmt::format("dev-1:{}", kPassword)));
    ASSERT_TRUE(accepted) << httplib::to_string(accepted.error());
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(accepted->body, R"({"path":""})");
  }
  auto unknown = get("/nb-iot/device/v1/unknown", basic("dev-1", kPassword));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // The refused login, both accepted schemes and the unknown path: every request logs in again,
  // even one ending in 404.
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kDeviceLogin).size(), 4u);
  // Only the two accepted requests reached the OTA check.
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kOtaCheck).size(), 2u);
  EXPECT_EQ(log_.WithMessage("Device login attempt for [dev-1]").size(), 4u);
}

TEST_F(OtaDeviceLogin, WithAuthenticationOffThereIsNoLoginCall) {
  Serve(false);
  auto res = get("/nb-iot/device/v1/ota/check/E1", "");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(peer_.RequestsOf(IotRoute::kDeviceLogin).empty());
}

TEST_F(OtaDeviceLogin, PlatformAnswersReachTheDeviceAsTheirErrorBodies) {
  Serve(false);
  // Unparsable JSON from the check fails the service call, answered 406 GENERAL_ERROR.
  peer_.Answer(IotRoute::kOtaCheck, test_support::JsonResponse(200, "{broken"));
  auto broken = get("/nb-iot/device/v1/ota/check/E1", "");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 406);
  EXPECT_NE(broken->body.find(R"("sfc":"GENERAL_ERROR")"), std::string::npos) << broken->body;

  // A 500 from the window check is a service error, answered 406 GENERAL_ERROR with its text.
  peer_.Answer(IotRoute::kOtaValidate, quarn::testing::PeerResponse{.status = 500});
  auto window = get("/nb-iot/device/v1/ota/12/7", "");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->status, 406);
  EXPECT_EQ(window->body,
            R"({"error":{"sfc":"GENERAL_ERROR","message":"failed validate upgrade window"}})");

  // A null result counts as outside the window; that answer carries no error, so the message is
  // the default Internal error.
  peer_.AnswerResult(IotRoute::kOtaValidate, nullptr);
  window = get("/nb-iot/device/v1/ota/12/7", "");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->status, 406);
  EXPECT_EQ(window->body, R"({"error":{"sfc":"NOT_IN_OTA_WINDOW","message":"Internal error"}})");
}

}  // namespace
}  // namespace tessard::ota
