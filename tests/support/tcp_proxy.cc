#include "tests/support/tcp_proxy.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tests/support/loopback.h"

namespace test_support {
namespace {

// Closes with a reset rather than the orderly close, as a crashed peer's kernel would.
void resetAndClose(int fd) {
  const linger hard{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

// A blocking connection to host:port, or -1.
int dial(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

class TcpProxy::Loop {
 public:
  Loop(std::string host, uint16_t upstreamPort, LoopbackListener listener, int wake)
      : host_(std::move(host)), upstreamPort_(upstreamPort), listener_(listener), wake_(wake) {
    thread_ = std::thread([this] { run(); });
  }
  ~Loop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    poke();
    thread_.join();
    for (const Pair& p : pairs_) {
      ::close(p.client);
      ::close(p.server);
    }
    ::close(listener_.fd);
    ::close(wake_);
  }

  [[nodiscard]] uint16_t Port() const { return static_cast<uint16_t>(listener_.port); }

  // Sets what `change` sets under the lock and waits until the loop has run a pass after it.
  template <class F>
  void Apply(F change) {
    std::unique_lock lock(mu_);
    change();
    const uint64_t asked = ++asked_;
    poke();
    done_.wait(lock, [&] { return passed_ >= asked || stopping_; });
  }

  void Cut() { Apply([&] { cut_ = true; }); }
  void Refuse(bool refuse) { Apply([&] { refuse_ = refuse; }); }
  void Freeze(bool freeze) { Apply([&] { freeze_ = freeze; }); }

  [[nodiscard]] int Connections() const {
    std::lock_guard lock(mu_);
    return carried_;
  }

  void TapToServer(Tap tap) { Apply([&] { tap_ = std::move(tap); }); }

 private:
  struct Pair {
    int client;
    int server;
    int number;
  };

  void poke() const {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void accept(bool refuse) {
    const int client = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    if (refuse) return resetAndClose(client);
    const int server = dial(host_, upstreamPort_);
    if (server < 0) return resetAndClose(client);
    pairs_.push_back({client, server, accepted_++});
  }

  // Moves what `from` has to `to`, shown to `tap` first when there is one; false when either
  // side is done.
  static bool forward(int from, int to, const Tap& tap, int number) {
    char buf[65536];
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    if (tap) tap(number, std::string_view(buf, static_cast<size_t>(n)));
    return writeAll(to, buf, static_cast<size_t>(n));
  }

  void closeAll() {
    for (const Pair& p : pairs_) {
      resetAndClose(p.client);
      resetAndClose(p.server);
    }
    pairs_.clear();
  }

  void run() {
    for (;;) {
      bool refuse, freeze;
      uint64_t asked;
      Tap tap;
      {
        std::lock_guard lock(mu_);
        if (stopping_) break;
        if (cut_) closeAll();
        cut_ = false;
        refuse = refuse_;
        freeze = freeze_;
        asked = asked_;
        tap = tap_;
        carried_ = static_cast<int>(pairs_.size());
      }

      std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listener_.fd, POLLIN, 0}};
      if (!freeze) {
        for (const Pair& p : pairs_) {
          fds.push_back({p.client, POLLIN, 0});
          fds.push_back({p.server, POLLIN, 0});
        }
      }
      {
        // The pass that took the latest settings is done once it is about to wait.
        std::lock_guard lock(mu_);
        passed_ = asked;
      }
      done_.notify_all();
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;

      if (fds[0].revents & POLLIN) {
        uint64_t count;
        (void)!::read(wake_, &count, sizeof count);
      }
      // The pairs polled in this pass (none when frozen, and then all stay as they are).
      const size_t polled = freeze ? 0 : pairs_.size();
      std::vector<Pair> kept;
      for (size_t i = 0; i < polled; ++i) {
        const Pair& p = pairs_[i];
        const short toServer = fds[2 + 2 * i].revents;
        const short toClient = fds[3 + 2 * i].revents;
        bool open = true;
        if (toServer & (POLLIN | POLLHUP | POLLERR)) open = forward(p.client, p.server, tap, p.number);
        if (open && (toClient & (POLLIN | POLLHUP | POLLERR))) {
          open = forward(p.server, p.client, {}, p.number);
        }
        if (open) {
          kept.push_back(p);
        } else {
          ::close(p.client);
          ::close(p.server);
        }
      }
      if (!freeze) pairs_ = std::move(kept);
      // After the forwarding, so that a new pair is first polled in the next pass.
      if (fds[1].revents & POLLIN) accept(refuse);
    }
    std::lock_guard lock(mu_);
    stopping_ = true;
    done_.notify_all();
  }

  const std::string host_;
  const uint16_t upstreamPort_;
  const LoopbackListener listener_;
  const int wake_;
  std::vector<Pair> pairs_;  // the loop thread's alone, as is accepted_
  int accepted_ = 0;

  mutable std::mutex mu_;
  std::condition_variable done_;
  bool stopping_ = false;  // guarded by mu_, as everything below
  bool cut_ = false;
  bool refuse_ = false;
  bool freeze_ = false;
  uint64_t asked_ = 0;   // changes asked for
  uint64_t passed_ = 0;  // changes the loop has taken
  int carried_ = 0;
  Tap tap_;
  std::thread thread_;
};

base::Result<std::unique_ptr<TcpProxy>> TcpProxy::Start(std::string host, uint16_t port) {
  auto listener = ListenOnLoopback();
  if (!listener) return base::Fail("tcp proxy", listener.error());
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(listener->fd);
    return base::Fail(base::Errorf("tcp proxy: eventfd: {}", std::strerror(errno)));
  }
  return std::unique_ptr<TcpProxy>(
      new TcpProxy(std::make_unique<Loop>(std::move(host), port, *listener, wake)));
}

TcpProxy::TcpProxy(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}
TcpProxy::~TcpProxy() = default;

uint16_t TcpProxy::Port() const { return loop_->Port(); }
void TcpProxy::Cut() { loop_->Cut(); }
void TcpProxy::Refuse(bool refuse) { loop_->Refuse(refuse); }
void TcpProxy::Freeze(bool freeze) { loop_->Freeze(freeze); }
int TcpProxy::Connections() const { return loop_->Connections(); }
void TcpProxy::TapToServer(Tap tap) { loop_->TapToServer(std::move(tap)); }

}  // namespace test_support
