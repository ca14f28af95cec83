#include "faktory/transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/tcp_connect.h"

namespace faktory {
namespace {

std::string opensslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

void setTimeout(int fd, int option, std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// OpenSSL writes with write(2), which raises SIGPIPE on a closed connection. This keeps
// the signal blocked on the calling thread for the length of one write and takes away any
// SIGPIPE that write caused, so a vanished server is an error value, not the process's end.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    if (!was_pending_) {
      const timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

}  // namespace

struct Transport::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~Tls() {
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

Transport::Transport(int fd, std::string host_port) : fd_(fd), host_port_(std::move(host_port)) {}

base::Error Transport::failure(std::string_view what) const {
  return base::Errorf("faktory {}: {}", host_port_, what);
}

base::Result<std::unique_ptr<Transport>> Transport::Dial(const Address& address,
                                                         const TransportOptions& options) {
  const std::string host_port = address.HostPort();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return base::Fail(base::Errorf("faktory {}: resolve: {}", host_port, ::gai_strerror(rc)));
  }
  int fd = -1;
  int err = 0;
  for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = base::ConnectTcp(ai->ai_addr, ai->ai_addrlen, options.dial_timeout);
    if (fd < 0) err = errno;
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    return base::Fail(base::Errorf("faktory {}: connect: {}", host_port, std::strerror(err)));
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setTimeout(fd, SO_RCVTIMEO, options.io_timeout);
  setTimeout(fd, SO_SNDTIMEO, options.io_timeout);
  std::unique_ptr<Transport> t(new Transport(fd, host_port));
  if (address.tls) {
    if (auto st = t->startTls(address, options); !st) return base::Fail(st.error());
  }
  return t;
}

base::Status Transport::startTls(const Address& address, const TransportOptions& options) {
  tls_ = std::make_unique<Tls>();
  tls_->ctx = SSL_CTX_new(TLS_client_method());
  if (tls_->ctx == nullptr) return base::Fail(failure("TLS: " + opensslError()));
  SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(tls_->ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(tls_->ctx) != 1) {
    return base::Fail(failure("TLS: system roots: " + opensslError()));
  }
  if (!options.extra_ca_file.empty() &&
      SSL_CTX_load_verify_locations(tls_->ctx, options.extra_ca_file.c_str(), nullptr) != 1) {
    return base::Fail(failure("TLS: CA file: " + opensslError()));
  }
  tls_->ssl = SSL_new(tls_->ctx);
  if (tls_->ssl == nullptr) return base::Fail(failure("TLS: " + opensslError()));
  in6_addr ip6{};
  in_addr ip4{};
  const bool is_ip = ::inet_pton(AF_INET, address.host.c_str(), &ip4) == 1 ||
                     ::inet_pton(AF_INET6, address.host.c_str(), &ip6) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(tls_->ssl);
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, address.host.c_str());
  } else {
    SSL_set_tlsext_host_name(tls_->ssl, address.host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, address.host.c_str(), 0);
  }
  SSL_set_fd(tls_->ssl, fd_);
  const SigpipeBlocked blocked;
  if (SSL_connect(tls_->ssl) != 1) {
    const long verify = SSL_get_verify_result(tls_->ssl);
    if (verify != X509_V_OK) {
      return base::Fail(
          failure(std::string("TLS: certificate: ") + X509_verify_cert_error_string(verify)));
    }
    return base::Fail(failure("TLS handshake: " + opensslError()));
  }
  return base::Ok();
}

Transport::~Transport() {
  if (tls_ && tls_->ssl != nullptr) {
    const SigpipeBlocked blocked;
    SSL_shutdown(tls_->ssl);
  }
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool Transport::PeerClosed() const {
  pollfd p{.fd = fd_, .events = POLLIN | POLLRDHUP, .revents = 0};
  return ::poll(&p, 1, 0) != 0;
}

base::Status Transport::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n;
    if (tls_) {
      const SigpipeBlocked blocked;
      n = SSL_write(tls_->ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return base::Fail(failure("write: " + opensslError()));
    } else {
      n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return base::Fail(failure("write: timed out"));
      }
      if (n < 0) return base::Fail(failure(std::string("write: ") + std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return base::Ok();
}

base::Result<std::size_t> Transport::ReadSome(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n;
    if (tls_) {
      n = SSL_read(tls_->ssl, buffer, static_cast<int>(size));
      if (n > 0) return static_cast<std::size_t>(n);
      const int code = SSL_get_error(tls_->ssl, static_cast<int>(n));
      if (code == SSL_ERROR_ZERO_RETURN) return base::Fail(failure("connection closed"));
      if (code == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return base::Fail(failure("read: timed out"));
      }
      return base::Fail(failure("read: " + opensslError()));
    }
    n = ::recv(fd_, buffer, size, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return base::Fail(failure("connection closed"));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return base::Fail(failure("read: timed out"));
    return base::Fail(failure(std::string("read: ") + std::strerror(errno)));
  }
}

}  // namespace faktory
