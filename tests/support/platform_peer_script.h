#pragma once

// PlatformPeerScript: what the loopback peers that play the platform's REST service script
// alike: the account whose Basic authorization they accept, per-path faults that replace
// their answers, and per-path delays that hold answers back.
//
//   PlatformPeerScript script;
//   script.SetAccount("quarn_iotd", "pw");
//   if (auto fault = script.Fault(request.Path())) return *fault;
//   if (!script.BasicAuthorised(request)) return ...401...;
//   return script.Delayed(request.Path(), answer);
//
// Paths are matched exactly, against the target up to its '?'. Every method may be called
// from any thread at once; the script guards itself with a lock of its own, taken only
// inside its methods, so callers may hold their own locks around them.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/http_peer_message.h"

namespace test_support {

class PlatformPeerScript {
 public:
  PlatformPeerScript(std::string username, std::string password)
      : username_(std::move(username)), password_(std::move(password)) {}

  void SetAccount(std::string username, std::string password);
  [[nodiscard]] std::string Username() const;
  [[nodiscard]] std::string Password() const;
  // Whether the request carries "Authorization: Basic " + base64("<username>:<password>").
  [[nodiscard]] bool BasicAuthorised(const PeerRequest& request) const;

  // Answers every request to `path` with `response` until ClearFault.
  void SetFault(std::string path, PeerResponse response);
  void ClearFault(const std::string& path);
  // Delays every answer to `path`, faults included, by `delay` (zero: none).
  void SetDelay(std::string path, std::chrono::milliseconds delay);

  // The fault set for `path`, with the path's delay; none when there is no fault.
  [[nodiscard]] std::optional<PeerResponse> Fault(std::string_view path) const;
  // `answer` with the delay set for `path`, if any.
  [[nodiscard]] PeerResponse Delayed(std::string_view path, PeerResponse answer) const;

 private:
  mutable std::mutex mu_;  // guards everything below
  std::string username_;
  std::string password_;
  std::map<std::string, PeerResponse, std::less<>> faults_;
  std::map<std::string, std::chrono::milliseconds, std::less<>> delays_;
};

}  // namespace test_support
