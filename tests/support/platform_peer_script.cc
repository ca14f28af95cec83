#include "tests/support/platform_peer_script.h"

#include "base/base64.h"

namespace test_support {

void PlatformPeerScript::SetAccount(std::string username, std::string password) {
  std::lock_guard lock(mu_);
  username_ = std::move(username);
  password_ = std::move(password);
}

std::string PlatformPeerScript::Username() const {
  std::lock_guard lock(mu_);
  return username_;
}

std::string PlatformPeerScript::Password() const {
  std::lock_guard lock(mu_);
  return password_;
}

bool PlatformPeerScript::BasicAuthorised(const PeerRequest& request) const {
  const std::optional<std::string> sent = request.Header("Authorization");
  std::lock_guard lock(mu_);
  return sent == "Basic " + base::Base64Encode(username_ + ":" + password_);
}

void PlatformPeerScript::SetFault(std::string path, PeerResponse response) {
  std::lock_guard lock(mu_);
  faults_.insert_or_assign(std::move(path), std::move(response));
}

void PlatformPeerScript::ClearFault(const std::string& path) {
  std::lock_guard lock(mu_);
  faults_.erase(path);
}

void PlatformPeerScript::SetDelay(std::string path, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delays_.insert_or_assign(std::move(path), delay);
}

std::optional<PeerResponse> PlatformPeerScript::Fault(std::string_view path) const {
  std::lock_guard lock(mu_);
  const auto fault = faults_.find(path);
  if (fault == faults_.end()) return std::nullopt;
  PeerResponse answer = fault->second;
  if (auto delay = delays_.find(path); delay != delays_.end()) answer.delay = delay->second;
  return answer;
}

PeerResponse PlatformPeerScript::Delayed(std::string_view path, PeerResponse answer) const {
  std::lock_guard lock(mu_);
  if (auto delay = delays_.find(path); delay != delays_.end()) answer.delay = delay->second;
  return answer;
}

}  // namespace test_support
