#include "tests/support/http_peer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/http_peer_tls.h"
#include "tests/support/http_peer_wire.h"
#include "tests/support/loopback.h"

namespace test_support {
namespace {

base::Error systemError(std::string_view what) {
  return base::Errorf("{}: {}", what, std::system_category().message(errno));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool routeMatches(std::string_view method, std::string_view path, const PeerRequest& r) {
  if (method != "*" && method != r.method) return false;
  if (path.ends_with('*')) return r.Path().starts_with(path.substr(0, path.size() - 1));
  return r.Path() == path;
}

}  // namespace

HttpPeer::HttpPeer() : HttpPeer(HttpPeerOptions{}) {}

HttpPeer::HttpPeer(HttpPeerOptions options) : options_(std::move(options)) {}

HttpPeer::~HttpPeer() { Stop(); }

base::Status HttpPeer::Start() {
  {
    std::lock_guard lock(mu_);
    if (started_ || stopping_) return base::Fail(base::Error("an HTTP peer starts once"));
    started_ = true;
  }
  auto fail = [this](base::Error e) {
    closeFd(listen_fd_);
    closeFd(wake_read_);
    closeFd(wake_write_);
    return base::Fail("failed start HTTP peer", e);
  };

  auto listener = ListenOnLoopback(options_.address);
  if (!listener) return fail(listener.error());
  listen_fd_ = listener->fd;
  if (options_.tls) {
    auto tls = PeerTls::Create(options_.address);
    if (!tls) return fail(tls.error());
    tls_ = std::move(*tls);
    // A client that drops the connection mid-answer must not end the test process:
    // SSL_write, unlike send(), has no MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return fail(systemError("pipe"));
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  port_ = listener->port;

  acceptor_ = std::thread(&HttpPeer::acceptLoop, this);
  return base::Ok();
}

void HttpPeer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes every connection thread out of its read or write; each closes its own socket.
    for (const auto& [id, fd] : open_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  if (acceptor_.joinable()) {
    char byte = 0;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
  }
  // The accept loop has ended, so no thread is added any more.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  closeFd(listen_fd_);
  closeFd(wake_read_);
  closeFd(wake_write_);
}

std::string HttpPeer::URL() const {
  if (port_ == 0) return std::string();
  return fmt::format("{}://{}:{}", tls_ ? "https" : "http", options_.address, port_);
}

std::string HttpPeer::CertificatePem() const { return tls_ ? tls_->CertificatePem() : ""; }

int HttpPeer::Port() const { return port_; }

void HttpPeer::Enqueue(PeerResponse response) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(response));
}

void HttpPeer::Route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

void HttpPeer::SetDefault(PeerResponse response) {
  std::lock_guard lock(mu_);
  default_ = std::move(response);
}

std::vector<PeerRequest> HttpPeer::Requests() const {
  std::lock_guard lock(mu_);
  return {requests_.begin(), requests_.end()};
}

bool HttpPeer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::uint64_t HttpPeer::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void HttpPeer::acceptLoop() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the listener stays readable, so pause rather than spin.
      if (errno == EMFILE || errno == ENFILE) ::poll(&fds[1], 1, 10);
      continue;  // otherwise the client gave up already
    }
    // A scripted answer may send its head and body in separate writes; without this the
    // second waits for the client's delayed acknowledgement (40 ms).
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    std::uint64_t id = ++connections_;
    open_[id] = fd;
    workers_.emplace_back(&HttpPeer::serve, this, fd, id);
  }
}

void HttpPeer::serve(int fd, std::uint64_t connection) {
  SSL* session = tls_ ? SSL_new(tls_->Context()) : nullptr;
  const bool ready =
      !tls_ || (session != nullptr && SSL_set_fd(session, fd) == 1 && SSL_accept(session) == 1);
  if (ready) {
    serveOn(fd, connection, session);
  } else {
    // The client refused the certificate, or the peer is stopping: nothing to serve.
    ERR_clear_error();
  }
  if (session != nullptr) {
    if (ready) SSL_shutdown(session);
    SSL_free(session);
  }
  // Under the lock, so that Stop() never shuts down a number the system has handed out
  // again for another file.
  std::lock_guard lock(mu_);
  open_.erase(connection);
  ::close(fd);
}

void HttpPeer::serveOn(int fd, std::uint64_t connection, SSL* session) {
  PeerWire wire(fd, session);
  auto sleep = [this](std::chrono::milliseconds d) { return sleepUnlessStopping(d); };
  for (;;) {
    auto read = wire.ReadRequest();
    if (!read) {
      wire.WriteBadRequest(read.error());
      break;
    }
    if (!read->has_value()) break;
    PeerRequest request = std::move(**read);
    request.connection = connection;
    PeerRequest record = request;  // copied before the lock that every connection takes
    {
      std::lock_guard lock(mu_);
      request.sequence = requests_.size() + 1;
      record.sequence = request.sequence;
      requests_.push_back(std::move(record));
    }
    changed_.notify_all();
    if (!wire.WriteResponse(request, answer(request), sleep)) break;
  }
}

PeerResponse HttpPeer::answer(const PeerRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    if (!queue_.empty()) {
      PeerResponse next = std::move(queue_.front());
      queue_.pop_front();
      return next;
    }
    auto route = std::ranges::find_if(
        routes_, [&](const RouteEntry& r) { return routeMatches(r.method, r.path, request); });
    if (route == routes_.end()) return default_;
    handler = route->handler;
  }
  std::unique_lock lock(handler_mu_, std::defer_lock);
  if (!options_.concurrent_handlers) lock.lock();
  // A throwing handler is a broken test: it fails the running test, since the client may well
  // take the 500 it gets as an answer it expects, and the process goes on.
  std::string what = "an exception of unknown type";
  try {
    return handler(request);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  ADD_FAILURE() << "peer handler of " << request.method << " " << request.Path()
                << " threw: " << what;
  return PeerResponse{.status = 500, .body = fmt::format("peer handler failed: {}", what)};
}

bool HttpPeer::sleepUnlessStopping(std::chrono::milliseconds d) {
  // Bounded so that a "forever" delay (milliseconds::max()) cannot overflow the clock.
  auto wait = std::min<std::chrono::milliseconds>(d, std::chrono::hours(24));
  std::unique_lock lock(mu_);
  return !changed_.wait_for(lock, wait, [this] { return stopping_; });
}

}  // namespace test_support
