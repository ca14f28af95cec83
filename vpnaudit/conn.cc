/*
 * Carries bytes between a dock's TCP socket and the relay end of a socketpair whose other end goes
 * to libssh. Start builds the pair and a wake pipe, then launches a thread running relay. Each
 * direction holds at most one chunk: a side is read only once the other direction's chunk is fully
 * written. Inbound chunks renew a read deadline, and outbound chunks start a write deadline. The
 * destructor writes to the wake pipe, joins the thread and only then closes the five descriptors.
 */
#include "vpnaudit/conn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace vpnaudit {
namespace {

using Clock = std::chrono::steady_clock;

// Only tcp_ and relay_ are made non-blocking; session_ is left as it is for libssh.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Bytes on their way from one socket to the other.
struct Pending {
  std::string bytes;
  size_t done = 0;
  [[nodiscard]] bool empty() const { return done == bytes.size(); }
};

enum class Io { kProgress, kWouldBlock, kClosed };

// Replaces p with one recv of up to 16384 bytes. Zero (an orderly end) or any error other than
// EAGAIN or EINTR counts as closed, and EINTR simply retries in the next round.
Io readInto(int fd, Pending& p) {
  char buffer[16384];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n > 0) {
    p.bytes.assign(buffer, static_cast<size_t>(n));
    p.done = 0;
    return Io::kProgress;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Io::kWouldBlock;
  return Io::kClosed;
}

Io writeFrom(int fd, Pending& p) {
  // MSG_NOSIGNAL turns a write to a gone peer into an error (closed) instead of SIGPIPE. A partial
  // send only advances done: with 16384 bytes and 10000 sent, done is 10000 and the other 6384 go
  // next round.
  const ssize_t n = ::send(fd, p.bytes.data() + p.done, p.bytes.size() - p.done, MSG_NOSIGNAL);
  if (n >= 0) {
    p.done += static_cast<size_t>(n);
    return Io::kProgress;
  }
  if (errno == EAGAIN || errno == EINTR) return Io::kWouldBlock;
  return Io::kClosed;
}

}  // namespace

base::Result<std::unique_ptr<Conn>> Conn::Start(int tcp, std::chrono::milliseconds readTimeout,
                                                std::chrono::milliseconds writeTimeout) {
  int pair[2];
  // On either failure, tcp and any ends already made are closed before returning, as Start
  // promises.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    const int err = errno;
    ::close(tcp);
    return base::Fail(base::Errorf("socketpair: {}", std::strerror(err)));
  }
  int wake[2];
  // Non-blocking, so the destructor's one-byte write never blocks.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(tcp);
    ::close(pair[0]);
    ::close(pair[1]);
    return base::Fail(base::Errorf("pipe: {}", std::strerror(err)));
  }
  std::unique_ptr<Conn> conn(
      new Conn(tcp, pair[0], pair[1], wake[0], wake[1], readTimeout, writeTimeout));
  // The raw pointer stays valid for the thread's whole life because the destructor joins it before
  // any member goes.
  conn->thread_ = std::thread([c = conn.get()] { c->relay(); });
  return conn;
}

Conn::Conn(int tcp, int session, int relay, int wakeRead, int wakeWrite,
           std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout)
    : tcp_(tcp), session_(session), relay_(relay), wakeRead_(wakeRead), wakeWrite_(wakeWrite),
      readTimeout_(readTimeout), writeTimeout_(writeTimeout) {
  setNonBlocking(tcp_);
  setNonBlocking(relay_);
}

Conn::~Conn() {
  (void)!::write(wakeWrite_, "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {tcp_, session_, relay_, wakeRead_, wakeWrite_}) ::close(fd);
}

void Conn::relay() {
  Pending toDock;     // from libssh
  Pending toSession;  // from the dock
  auto readDeadline = Clock::now() + readTimeout_;
  auto writeDeadline = Clock::time_point::max();
  for (;;) {
    const auto now = Clock::now();
    // With a 10 s read timeout and a chunk from libssh at t=3 s under a 5 s write timeout, the
    // deadline is 8 s until that chunk is fully sent, then the read deadline again.
    const auto deadline = std::min(readDeadline, toDock.empty() ? Clock::time_point::max()
                                                                : writeDeadline);
    if (now >= deadline) {
      timedOut_ = true;
      break;
    }
    pollfd fds[3] = {
        {.fd = tcp_,
         .events = static_cast<short>((toSession.empty() ? POLLIN : 0) |
                                      (toDock.empty() ? 0 : POLLOUT)),
         .revents = 0},
        {.fd = relay_,
         .events = static_cast<short>((toDock.empty() ? POLLIN : 0) |
                                      (toSession.empty() ? 0 : POLLOUT)),
         .revents = 0},
        {.fd = wakeRead_, .events = POLLIN, .revents = 0},
    };
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // ceil keeps the wait from rounding down to zero just before the deadline, and each round
    // waits at most 1 s.
    const int ready = ::poll(fds, 3, static_cast<int>(std::min<int64_t>(wait.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    bool closed = false;
    // POLLERR and POLLHUP also trigger an attempt, so a broken socket shows up as closed instead
    // of being polled forever.
    if (!toDock.empty() && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      closed |= writeFrom(tcp_, toDock) == Io::kClosed;
    }
    if (!toSession.empty() && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      closed |= writeFrom(relay_, toSession) == Io::kClosed;
    }
    if (toSession.empty() && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      const Io io = readInto(tcp_, toSession);
      // Only bytes from the dock renew the read deadline; traffic from libssh never extends it.
      if (io == Io::kProgress) readDeadline = Clock::now() + readTimeout_;
      closed |= io == Io::kClosed;
    }
    if (toDock.empty() && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      const Io io = readInto(relay_, toDock);
      // The write deadline runs from taking the chunk, not from the last partial send, so the
      // whole chunk must go out within writeTimeout.
      if (io == Io::kProgress) writeDeadline = Clock::now() + writeTimeout_;
      closed |= io == Io::kClosed;
    }
    if (closed) break;
  }
  // Either side gone or a deadline passed: both sides see the end. libssh's side is only
  // shut for writing: it reads its end of file, and what it still writes (a disconnect
  // message, say) lands in a buffer nobody reads instead of raising SIGPIPE in a program
  // that has not ignored it.
  ::shutdown(tcp_, SHUT_RDWR);
  ::shutdown(relay_, SHUT_WR);
}

}  // namespace vpnaudit
