// The socket side of the management dialogue: libtelnet parses the protocol, and this file
// owns the socket, feeds the data bytes to TelnetDialogue and writes what libtelnet sends.

#include <stddef.h>  // libtelnet.h uses size_t without it
#include <libtelnet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/tcp_connect.h"
#include "vpnaudit/telnet_dialogue.h"
#include "vpnaudit/vpn.h"

namespace vpnaudit {
namespace {

using Clock = std::chrono::steady_clock;

// No option is supported, so libtelnet refuses every negotiation by itself.
const telnet_telopt_t kNoOptions[] = {{-1, 0, 0}};

// Owns a connected socket descriptor and closes it on destruction, so every return after a
// successful dial closes it; a negative descriptor is skipped.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// "host:port" (the host may be "[v6]") resolved and connected within `timeout`.
base::Result<int> dial(const std::string& server, std::chrono::milliseconds timeout) {
  const size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon + 1 == server.size()) {
    return base::Fail(base::Errorf("address {}: missing port", server));
  }
  std::string host = server.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = server.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV makes getaddrinfo refuse a service name such as http, so only a numeric port
  // resolves.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return base::Fail(base::Errorf("resolve {}: {}", server, ::gai_strerror(rc)));
  }
  int fd = -1;
  int err = 0;
  // Addresses are tried in the resolver's order until one connects; err keeps the errno of the
  // last failed attempt, which names the error when none connects.
  for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = base::ConnectTcp(ai->ai_addr, ai->ai_addrlen, timeout);
    if (fd < 0) err = errno;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return base::Fail(base::Errorf("connect {}: {}", server, std::strerror(err)));
  return fd;
}

// One dialogue over a connected socket.
class Reader {
 public:
  // telnet_init gets this as its user data and onEvent casts it back, so libtelnet events reach
  // this object for as long as telnet_ lives.
  Reader(int fd, const std::string& password, const TelnetLimits& limits)
      : fd_(fd), password_(password), limits_(limits),
        telnet_(telnet_init(kNoOptions, &Reader::onEvent, 0, this)) {}
  ~Reader() {
    if (telnet_ != nullptr) telnet_free(telnet_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  base::Result<std::vector<OpenVPNDock>> Run() {
    if (telnet_ == nullptr) return base::Fail(base::Error("telnet: out of memory"));
    char buffer[4096];
    // deadline bounds the whole dialogue, while limits_.idle bounds each single wait for data;
    // poll waits for the smaller of the two.
    const auto deadline = Clock::now() + limits_.total;
    size_t received = 0;
    while (!dialogue_.Finished() && !error_) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return base::Fail(base::Errorf("telnet listing not done within {}",
                                       durationText(limits_.total)));
      }
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min(limits_.idle, left).count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return base::Fail(base::Errorf("telnet: poll: {}", std::strerror(errno)));
      }
      if (ready == 0) {
        // When the wait was cut short by the total limit rather than by idle, the loop goes round
        // and the next left check returns the total-limit error; with total 1 s and idle 5 s, a
        // silent second ends as not done within 1 s.
        if (limits_.idle >= left) continue;  // the whole dialogue's limit, named above
        return base::Fail(base::Errorf("telnet server sent nothing for {}",
                                       durationText(limits_.idle)));
      }
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return base::Fail(base::Errorf("telnet: read: {}", std::strerror(errno)));
      }
      if (n == 0) {
        return base::Fail(base::Error("telnet connection closed before the end of the status"));
      }
      // Raw bytes, telnet commands included, are counted before parsing, so a chunk that passes
      // maxBytes is never fed: 1025 lines of 1024 bytes give 1049600, over 1048576.
      received += static_cast<size_t>(n);
      if (received > limits_.maxBytes) {
        return base::Fail(base::Errorf("telnet listing passed {} bytes", limits_.maxBytes));
      }
      // telnet_recv calls onEvent before it returns: data events feed the dialogue, any reply is
      // written at once, and an event may set error_, which ends the loop.
      telnet_recv(telnet_, buffer, static_cast<size_t>(n));
    }
    if (error_) return base::Fail(*error_);
    return std::move(docks_);
  }

 private:
  static std::string durationText(std::chrono::milliseconds d) {
    // Whole seconds print as seconds: 1000 ms gives 1 s, while 1500 ms gives 1500 ms.
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{} ms", d.count());
  }

  static void onEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<Reader*>(self)->handle(*event);
  }

  void handle(const telnet_event_t& event) {
    // After the first error every later event is ignored, sends included.
    if (error_) return;
    switch (event.type) {
      case TELNET_EV_DATA:
        // Bytes that follow the end of the dialogue in the same chunk are not fed.
        for (size_t i = 0; i < event.data.size && !dialogue_.Finished(); ++i) {
          act(dialogue_.Feed(static_cast<unsigned char>(event.data.buffer[i])));
          if (error_) return;
        }
        break;
      case TELNET_EV_SEND:
        writeAll(event.data.buffer, event.data.size);
        break;
      case TELNET_EV_ERROR:
        error_ = base::Errorf("telnet: {}", event.error.msg);
        break;
      default:
        break;
    }
  }

  void act(TelnetDialogue::Step step) {
    switch (step.action) {
      case TelnetDialogue::Action::kNone:
        break;
      case TelnetDialogue::Action::kSendPassword:
        command(password_);
        break;
      case TelnetDialogue::Action::kSendStatus:
        command("status");
        break;
      case TelnetDialogue::Action::kSendQuitAndFinish:
        command("quit");
        break;
      case TelnetDialogue::Action::kAppendDock:
        // With maxRows 1000, the 1001st row sets the error instead of being stored.
        if (docks_.size() >= limits_.maxRows) {
          error_ = base::Errorf("telnet listing passed {} rows", limits_.maxRows);
          return;
        }
        docks_.push_back(std::move(step.dock));
        break;
    }
  }

  // The exact bytes "text\r\n"; telnet_send only doubles IAC bytes.
  void command(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    telnet_send(telnet_, line.data(), line.size());
  }

  void writeAll(const char* data, size_t size) {
    while (size > 0) {
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE; the send
      // timeout set before the Reader makes a stalled peer fail here as well, and only EINTR is
      // retried.
      const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = base::Errorf("telnet: write: {}", std::strerror(errno));
        return;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  int fd_;
  // password_ and limits_ refer to the caller's objects, which must outlive the Reader; fd_ is not
  // owned here but by the Socket.
  const std::string& password_;
  const TelnetLimits& limits_;
  telnet_t* telnet_;
  TelnetDialogue dialogue_;
  std::vector<OpenVPNDock> docks_;
  std::optional<base::Error> error_;
};

}  // namespace

base::Result<std::vector<OpenVPNDock>> GetConnectedDocksFromTelnet(
    const std::string& server, const std::string& password, const TelnetLimits& limits) {
  // Checked before dialing, so a password that would add extra lines to the command stream never
  // reaches the server.
  if (password.find_first_of("\r\n") != std::string::npos) {
    return base::Fail(base::Error("telnet password must not contain line breaks"));
  }
  auto fd = dial(server, limits.connect);
  if (!fd) {
    base::log::Plain("Could not connect to telnet server. [{}]\n", fd.error());
    return base::Fail(fd.error());
  }
  const Socket socket(*fd);
  // A peer that stops reading must not hold a command write for ever.
  timeval tv{.tv_sec = static_cast<time_t>(limits.idle.count() / 1000),
             .tv_usec = static_cast<suseconds_t>((limits.idle.count() % 1000) * 1000)};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Declared after socket, so the Reader and its telnet state are freed before the descriptor
  // closes.
  Reader reader(socket.fd(), password, limits);
  return reader.Run();
}

}  // namespace vpnaudit
