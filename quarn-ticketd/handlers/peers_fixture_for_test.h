#pragma once

// For handler tests over the real clients: the platform peer and the case API peer on
// loopback, each behind a real pool of four (Basic login for the platform, the client id and
// secret for the case API), with the real QuarnService and FakeMulesoftService over them.
// The case API's requests read back as short lines, so a test states what went out in one
// table. Tests only.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quarn-ticketd/common/config/orvik_settings_for_test.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "quarn-ticketd/service/quarn/quarn_service.h"
#include "quarn-ticketd/ticket/fake_mulesoft_service.h"
#include "tests/support/ticketd/case_api_peer.h"
#include "tests/support/ticketd/quarn_platform_peer.h"

namespace quarn_ticketd::handlers::testing {

class PeersFixture {
 public:
  // Starts both peers and makes the pools and clients; a failure fails the running test
  // (check HasFatalFailure). `now` is the case client's present time, for a close without
  // a time.
  void StartPeers(base::TimePoint now) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(platformPeer_.Start()) << "the platform peer (tests/support/ticketd) did not start";
    casePeer_.RequireLogin("quarn_and", "tp-31f0", "cid-7", "cs-9d3e");
    ASSERT_TRUE(casePeer_.Start()) << "the case API peer (tests/support/ticketd) did not start";
    auto platformPool = plexo::CreateHttpServicePool(
        platformPeer_.URL(), "quarn_and", "pw", 4, 10s,
        std::make_shared<plexo::BasicAuthentication>(), false);
    auto casePool = plexo::CreateHttpServicePool(
        casePeer_.URL(), "quarn_and", "tp-31f0", 4, 10s,
        std::make_shared<plexo::OAuthAuthentication>("cid-7", "cs-9d3e"), false);
    ASSERT_TRUE(platformPool && casePool);
    platformPool_ = std::move(*platformPool);
    casePool_ = std::move(*casePool);
    platform_.emplace(*platformPool_, "");
    cases_.emplace(*casePool_, config::testing::ShippedSettings(), "unknown.invalid",
                   [now] { return now; });
  }

  quarn::QuarnService& platform() { return *platform_; }
  ticket::FakeMulesoftService& cases() { return *cases_; }
  testsupport::QuarnPlatformPeer& platformPeer() { return platformPeer_; }
  testsupport::CaseApiPeer& casePeer() { return casePeer_; }

  // The case API requests since the last call, one line each: the method, the case id ("-"
  // for none), the status, then those of keyNumber, entryTime, exitTime and
  // internalComments that the body holds, as name=value.
  std::vector<std::string> TakeCaseRequests() {
    std::vector<std::string> lines;
    const auto all = casePeer_.Cases();
    for (size_t i = seenCases_; i < all.size(); ++i) lines.push_back(line(all[i]));
    seenCases_ = all.size();
    return lines;
  }
  // The body of the last case API request, parsed (null when there is none or it is not
  // JSON).
  nlohmann::json LastCaseBody() const {
    const auto all = casePeer_.Cases();
    if (all.empty()) return nullptr;
    return nlohmann::json::parse(all.back().body, nullptr, false);
  }
  // The platform's event queries so far, as their targets.
  std::vector<std::string> EventQueries() const {
    std::vector<std::string> targets;
    for (const auto& r : platformPeer_.RequestsTo("/quarnservice/elstaticlock")) {
      targets.push_back(r.target);
    }
    return targets;
  }

 private:
  static std::string line(const testsupport::CaseApiPeer::CaseRequest& request) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return request.method + " <not JSON>";
    std::string out = request.method + " " + body.value("id", "-") + " " +
                      body.value("status", "-");
    for (const char* name : {"keyNumber", "entryTime", "exitTime", "internalComments"}) {
      if (body.contains(name)) out += std::string(" ") + name + "=" + body.value(name, "?");
    }
    return out;
  }

  testsupport::QuarnPlatformPeer platformPeer_;
  testsupport::CaseApiPeer casePeer_;
  std::unique_ptr<plexo::HttpServicePool> platformPool_;
  std::unique_ptr<plexo::HttpServicePool> casePool_;
  std::optional<quarn::QuarnService> platform_;
  std::optional<ticket::FakeMulesoftService> cases_;
  size_t seenCases_ = 0;
};

}  // namespace quarn_ticketd::handlers::testing
