#pragma once

// Conn: a dock's TCP connection with the two deadlines of an audit, for libssh, which has no
// deadline of its own per read and no hook that shows when a keep-alive reply arrives.
//
// libssh gets one end of a socketpair (SessionFd); a relay thread moves bytes between the
// other end and the TCP socket. The relay ends both sides when nothing has arrived from the
// dock for `readTimeout`, or when bytes toward the dock cannot all be written within
// `writeTimeout` of being handed over; libssh then sees its socket close. A keep-alive reply
// is inbound bytes like any other, so a dock that answers keeps the connection.
//
// Conn owns the TCP socket, both ends of the pair and the relay thread, and closes and joins
// them when destroyed: destroy it only after the libssh session that uses SessionFd() is
// freed. SessionFd() may be read from any thread; the rest is for the owner's thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/error.h"

namespace vpnaudit {

class Conn {
 public:
  // Takes ownership of the connected socket `tcp`, also on failure.
  [[nodiscard]] static base::Result<std::unique_ptr<Conn>> Start(
      int tcp, std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The socket to give libssh (SSH_OPTIONS_FD). Conn keeps owning it.
  [[nodiscard]] int SessionFd() const { return session_; }
  // True once the relay has cut the connection because a deadline passed.
  [[nodiscard]] bool TimedOut() const { return timedOut_.load(); }

 private:
  Conn(int tcp, int session, int relay, int wakeRead, int wakeWrite,
       std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout);
  void relay();

  const int tcp_;
  const int session_;  // libssh's end
  const int relay_;    // the relay's end
  const int wakeRead_;
  const int wakeWrite_;
  const std::chrono::milliseconds readTimeout_;
  const std::chrono::milliseconds writeTimeout_;
  std::atomic<bool> timedOut_{false};
  std::thread thread_;
};

}  // namespace vpnaudit
