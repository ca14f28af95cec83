#include "tessard/ota/controller/connection_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tessard::ota {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Set on the accepting thread when no thread could be had for a connection: it is then
// refused at once on that thread.
thread_local bool refuseHere = false;

int pollFor(int fd, short events, milliseconds wait) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? p.revents : n;
  }
}

// One of the server's own answers, written straight to the socket: {"message":"<reason>"}.
void rawAnswer(int fd, int status, std::string_view reason) {
  const std::string body = fmt::format(R"({{"message":"{}"}})", reason);
  const std::string answer = fmt::format(
      "HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      status, reason, body.size(), body);
  (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  auto* a = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(fd, a, &length) : ::getsockname(fd, a, &length)) != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(a, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host;
  port = std::atoi(service);
}

// The socket of one connection as httplib reads and writes it, with the head deadline and the
// progress rule of the server's header.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, milliseconds readTimeout, const ConnectionLimits& limits)
      : fd_(fd), readTimeout_(readTimeout), limits_(limits) {}

  // A request head is awaited from now on, until HeadDone.
  void BeginHead() {
    headUntil_ = SteadyClock::now() + limits_.headDeadline;
    inHead_ = true;
  }
  void HeadDone() { inHead_ = false; }
  [[nodiscard]] bool HeadTimedOut() const { return timedOut_; }

  // Whether a further request begins within `wait` (buffered bytes count).
  [[nodiscard]] bool AwaitRequest(milliseconds wait) const {
    if (offset_ < size_) return true;
    const int revents = pollFor(fd_, POLLIN, wait);
    return revents > 0 && (revents & POLLIN) != 0;
  }

  bool is_readable() const override { return offset_ < size_ || awaitReadable(); }
  bool is_writable() const override { return awaitWritable(); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ == size_) {
      if (!awaitReadable()) return -1;
      const ssize_t n = recvSome();
      if (n <= 0) return n;
      offset_ = 0;
      size_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, size_ - offset_);
    std::memcpy(ptr, buffer_ + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // Once the head is late, only the 408 goes out: httplib's own answer to the cut head is
    // dropped.
    if (timedOut_) return static_cast<ssize_t>(size);
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!awaitWritable()) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addressOf(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  ssize_t recvSome() {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  // Readable within the read time-out, and while a head is awaited within its deadline.
  bool awaitReadable() const {
    milliseconds wait = readTimeout_;
    if (inHead_) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(headUntil_ - SteadyClock::now());
      if (left.count() <= 0) {
        timedOut_ = true;
        return false;
      }
      wait = std::min(wait, left + milliseconds(1));
    }
    const int revents = pollFor(fd_, POLLIN, wait);
    if (revents > 0) return true;
    if (inHead_ && SteadyClock::now() >= headUntil_) timedOut_ = true;
    return false;
  }

  // Room to send, waited for as long as the client keeps taking what was sent before.
  bool awaitWritable() const {
    auto moved = SteadyClock::now();
    int queued = unsent();
    for (;;) {
      const int revents = pollFor(fd_, POLLOUT, std::min(limits_.stallLimit, milliseconds(1000)));
      if (revents > 0) return (revents & POLLOUT) != 0 && (revents & (POLLERR | POLLHUP)) == 0;
      if (revents < 0) return false;
      if (const int now = unsent(); now < queued) {
        queued = now;
        moved = SteadyClock::now();
      }
      if (SteadyClock::now() - moved >= limits_.stallLimit) return false;
    }
  }

  // Bytes sent but not yet acknowledged by the client.
  int unsent() const {
    int n = 0;
    return ::ioctl(fd_, SIOCOUTQ, &n) == 0 ? n : 0;
  }

  const int fd_;
  const milliseconds readTimeout_;
  const ConnectionLimits& limits_;
  SteadyClock::time_point headUntil_{};
  bool inHead_ = false;
  mutable bool timedOut_ = false;
  char buffer_[4096];
  size_t offset_ = 0;
  size_t size_ = 0;
};

}  // namespace

// The open connections and the threads serving them, shared by the server and its task queue.
class ConnectionServer::Connections {
 public:
  // False when `max` connections are open already.
  bool Open(int fd, std::size_t max) {
    std::lock_guard lock(mu_);
    if (open_.size() >= max) return false;
    open_.insert(fd);
    return true;
  }
  void Close(int fd) {
    std::lock_guard lock(mu_);
    open_.erase(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  [[nodiscard]] std::size_t Count() const {
    std::lock_guard lock(mu_);
    return open_.size();
  }

  void ThreadStarted() {
    std::lock_guard lock(mu_);
    ++threads_;
  }
  void ThreadEnded() {
    std::lock_guard lock(mu_);
    --threads_;
    ended_.notify_all();
  }
  // Ends every connection's reads and writes, then waits for their threads.
  void CloseAllAndWait() {
    std::unique_lock lock(mu_);
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    ended_.wait(lock, [&] { return threads_ == 0; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::set<int> open_;     // guarded by mu_
  std::size_t threads_ = 0;  // guarded by mu_
};

namespace {

class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::shared_ptr<ConnectionServer::Connections> connections)
      : connections_(std::move(connections)) {}

  void enqueue(std::function<void()> fn) override {
    connections_->ThreadStarted();
    try {
      std::thread([connections = connections_, fn] {
        fn();
        connections->ThreadEnded();
      }).detach();
    } catch (const std::system_error&) {
      refuseHere = true;
      fn();
      refuseHere = false;
      connections_->ThreadEnded();
    }
  }
  void shutdown() override { connections_->CloseAllAndWait(); }

 private:
  std::shared_ptr<ConnectionServer::Connections> connections_;
};

}  // namespace

ConnectionServer::ConnectionServer(ConnectionLimits limits)
    : limits_(limits), connections_(std::make_shared<Connections>()) {
  new_task_queue = [connections = connections_] { return new ThreadPerConnection(connections); };
}

ConnectionServer::~ConnectionServer() = default;

std::size_t ConnectionServer::OpenConnections() const { return connections_->Count(); }

void ConnectionServer::WidenBacklog() {
  if (svr_sock_ != INVALID_SOCKET) (void)::listen(svr_sock_, SOMAXCONN);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  if (refuseHere || !connections_->Open(sock, limits_.maxConnections)) {
    rawAnswer(sock, 503, "Service Unavailable");
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return false;
  }
  // httplib writes an answer's head and body apart: without this, Nagle holds a small body
  // until the device's delayed acknowledgement, tens of milliseconds per request.
  const int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  const auto readTimeout = std::chrono::duration_cast<milliseconds>(
      std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_));
  ConnectionStream stream(sock, readTimeout, limits_);
  bool served = false;
  for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET;
       --left) {
    stream.BeginHead();
    if (!stream.AwaitRequest(std::chrono::seconds(keep_alive_timeout_sec_))) break;
    bool closed = false;
    served = process_request(stream, left == 1, closed,
                             [&](httplib::Request&) { stream.HeadDone(); });
    if (stream.HeadTimedOut()) {
      rawAnswer(sock, 408, "Request Timeout");
      served = false;
      break;
    }
    if (!served || closed) break;
  }
  connections_->Close(sock);
  return served;
}

}  // namespace tessard::ota
