#include "tests/support/vellord/vellord_platform_peer.h"

#include <fmt/format.h>

namespace test_support {
namespace {

std::string envelope(int rc, std::string_view rm, const std::optional<std::string>& result) {
  std::string out = fmt::format(R"({{"rc":{},"rm":"{}","src":"SUCCESS")", rc, rm);
  if (result) out += fmt::format(R"(,"result":{})", *result);
  return out + "}";
}

}  // namespace

VellordPlatformPeer::VellordPlatformPeer()
    : PlatformPeerScript(std::string(kUsername), std::string(kPassword)) {
  http_.Route("POST", std::string(kAlarmPath), [this](const PeerRequest& request) {
    return served(request, &VellordPlatformPeer::alarm);
  });
  http_.Route("GET", std::string(kLockPath), [this](const PeerRequest& request) {
    return served(request, &VellordPlatformPeer::lock);
  });
}

PeerResponse VellordPlatformPeer::served(const PeerRequest& request,
                                         PeerResponse (VellordPlatformPeer::*answer)(
                                             const PeerRequest&)) {
  if (auto fault = Fault(request.Path())) return *fault;
  if (!BasicAuthorised(request)) {
    return Delayed(request.Path(), JsonResponse(401, envelope(401, "Unauthorized", "null")));
  }
  return Delayed(request.Path(), (this->*answer)(request));
}

PeerResponse VellordPlatformPeer::alarm(const PeerRequest& request) {
  bool fail = false;
  {
    std::lock_guard lock(mu_);
    posts_.push_back(request.body.value_or(""));
    fail = failPosts_;
  }
  posted_.notify_all();
  if (fail) return PeerResponse{.status = 200};
  return JsonResponse(200, envelope(200, "OK", "null"));
}

PeerResponse VellordPlatformPeer::lock(const PeerRequest&) {
  std::lock_guard lock(mu_);
  return JsonResponse(200, envelope(200, "OK", lockResult_));
}

std::vector<std::string> VellordPlatformPeer::AlarmPosts() const {
  std::lock_guard lock(mu_);
  return posts_;
}

bool VellordPlatformPeer::WaitForAlarmPosts(std::size_t n,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return posted_.wait_for(lock, timeout, [&] { return posts_.size() >= n; });
}

void VellordPlatformPeer::FailAlarmPosts(bool fail) {
  std::lock_guard lock(mu_);
  failPosts_ = fail;
}

void VellordPlatformPeer::SetLockResult(std::optional<std::string> json) {
  std::lock_guard lock(mu_);
  lockResult_ = std::move(json);
}

std::vector<std::string> VellordPlatformPeer::LockChecks() const {
  std::vector<std::string> out;
  for (const PeerRequest& r : http_.Requests()) {
    if (r.Path() == kLockPath) out.push_back(r.target);
  }
  return out;
}

}  // namespace test_support
