#pragma once

// VpnManagementPeer: plays the VPN server's management interface on loopback for the
// dock listing's tests. It accepts one connection and follows a script of steps: send bytes,
// wait for a line from the client, send a status block, send telnet negotiation, close, go
// silent, or misbehave: repeat bytes without end (a flood) or send them one at a time with a
// pause between (a trickle). Every byte the client sends is recorded. After the script it keeps reading (and
// recording) until the client closes.
//
// The peer owns its socket and thread and stops both when destroyed. Its members may be
// called from any thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace test_support {

class VpnManagementPeer {
 public:
  struct Step {
    enum class Kind { kSend, kWaitLine, kClose, kSilent, kRepeat, kTrickle } kind;
    std::string bytes;
    size_t times = 1;                       // kRepeat: 0 is without end
    std::chrono::milliseconds interval{0};  // kTrickle: between two bytes
  };
  static Step Send(std::string bytes) { return {Step::Kind::kSend, std::move(bytes)}; }
  // `bytes` `times` times over (0: until the client closes or the peer stops).
  static Step Repeat(std::string bytes, size_t times) {
    return {Step::Kind::kRepeat, std::move(bytes), times};
  }
  // Each byte of `bytes` alone, `interval` after the one before.
  static Step Trickle(std::string bytes, std::chrono::milliseconds interval) {
    return {Step::Kind::kTrickle, std::move(bytes), 1, interval};
  }
  // Waits for the client's next line (up to and with its LF).
  static Step WaitLine() { return {Step::Kind::kWaitLine, {}}; }
  // The reply to "status": the client list and routing table of `rows` ("address,name"
  // each), then "END".
  static Step Status(const std::vector<std::string>& rows);
  // IAC DO ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC DO NAWS.
  static Step Negotiate();
  static Step Close() { return {Step::Kind::kClose, {}}; }
  // Sends nothing more and never closes.
  static Step Silent() { return {Step::Kind::kSilent, {}}; }

  // The usual dialogue: prompt, password line, banner, "status" line, the status of `rows`,
  // then the "quit" line.
  static std::vector<Step> Dialogue(const std::vector<std::string>& rows);

  [[nodiscard]] static base::Result<std::unique_ptr<VpnManagementPeer>> Start(
      std::vector<Step> script);
  ~VpnManagementPeer();
  VpnManagementPeer(const VpnManagementPeer&) = delete;
  VpnManagementPeer& operator=(const VpnManagementPeer&) = delete;

  [[nodiscard]] int Port() const { return port_; }
  // "127.0.0.1:<port>".
  [[nodiscard]] std::string Address() const;
  // Every byte received so far.
  [[nodiscard]] std::string Received() const;
  // Waits until the client closed its side (true) or `limit` passed.
  bool WaitClientClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  VpnManagementPeer(int listener, int port, std::vector<Step> script);
  void run();
  // Reads once (up to the stop pipe or `limit`); false on close, stop or error.
  bool readSome(std::chrono::milliseconds limit);
  bool sendAll(int fd, const std::string& bytes);
  // Sends while the client reads; false once it closed or the peer stops.
  bool sendWatched(std::string_view bytes);
  // Waits `limit` unless the peer stops first (false).
  bool pause(std::chrono::milliseconds limit);

  const int listener_;
  const int port_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int client_ = -1;
  std::vector<Step> script_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  bool clientClosed_ = false;
  std::thread thread_;
};

}  // namespace test_support
