#include "tests/support/vpn_management/vpn_management_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "tests/support/loopback.h"

namespace test_support {

VpnManagementPeer::Step VpnManagementPeer::Status(const std::vector<std::string>& rows) {
  std::string block =
      "OpenVPN CLIENT LIST\r\n"
      "Updated,Thu Dec 17 09:30:00 2026\r\n"
      "Common Name,Real Address,Bytes Received,Bytes Sent,Connected Since\r\n"
      "ROUTING TABLE\r\n"
      "Virtual Address,Common Name,Real Address,Last Ref\r\n";
  for (const auto& row : rows) block += row + ",198.51.100.7:1194,Thu Dec 17 09:29:58 2026\r\n";
  block += "GLOBAL STATS\r\nMax bcast/mcast queue length,0\r\nEND\r\n";
  return Send(std::move(block));
}

VpnManagementPeer::Step VpnManagementPeer::Negotiate() {
  return Send(std::string("\xff\xfd\x01\xff\xfb\x03\xff\xfd\x1f", 9));
}

std::vector<VpnManagementPeer::Step> VpnManagementPeer::Dialogue(
    const std::vector<std::string>& rows) {
  return {Send("ENTER PASSWORD:"),
          WaitLine(),
          Send("SUCCESS: password is correct\r\n"
               ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n"),
          WaitLine(),
          Status(rows),
          WaitLine()};
}

base::Result<std::unique_ptr<VpnManagementPeer>> VpnManagementPeer::Start(
    std::vector<Step> script) {
  auto listener = test_support::ListenOnLoopback();
  if (!listener) return base::Fail(listener.error());
  std::unique_ptr<VpnManagementPeer> peer(
      new VpnManagementPeer(listener->fd, listener->port, std::move(script)));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Fail(base::Errorf("pipe: {}", std::strerror(errno)));
  }
  peer->wakeRead_ = wake[0];
  peer->wakeWrite_ = wake[1];
  peer->thread_ = std::thread([p = peer.get()] { p->run(); });
  return peer;
}

VpnManagementPeer::VpnManagementPeer(int listener, int port, std::vector<Step> script)
    : listener_(listener), port_(port), script_(std::move(script)) {}

VpnManagementPeer::~VpnManagementPeer() {
  if (wakeWrite_ >= 0) (void)!::write(wakeWrite_, "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, client_, wakeRead_, wakeWrite_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string VpnManagementPeer::Address() const { return fmt::format("127.0.0.1:{}", port_); }

std::string VpnManagementPeer::Received() const {
  const std::lock_guard lock(mutex_);
  return received_;
}

bool VpnManagementPeer::WaitClientClosed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return clientClosed_; });
}

bool VpnManagementPeer::sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool VpnManagementPeer::sendWatched(std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd fds[2] = {{.fd = client_, .events = POLLOUT, .revents = 0},
                     {.fd = wakeRead_, .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool VpnManagementPeer::pause(std::chrono::milliseconds limit) {
  pollfd wake{.fd = wakeRead_, .events = POLLIN, .revents = 0};
  return ::poll(&wake, 1, static_cast<int>(limit.count())) == 0;
}

bool VpnManagementPeer::readSome(std::chrono::milliseconds limit) {
  pollfd fds[2] = {{.fd = client_, .events = POLLIN, .revents = 0},
                   {.fd = wakeRead_, .events = POLLIN, .revents = 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(limit.count()));
  if (ready <= 0 || fds[1].revents != 0) return ready == 0;
  char buffer[4096];
  const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
  const std::lock_guard lock(mutex_);
  if (n <= 0) {
    clientClosed_ = true;
    changed_.notify_all();
    return false;
  }
  received_.append(buffer, static_cast<size_t>(n));
  changed_.notify_all();
  return true;
}

void VpnManagementPeer::run() {
  pollfd fds[2] = {{.fd = listener_, .events = POLLIN, .revents = 0},
                   {.fd = wakeRead_, .events = POLLIN, .revents = 0}};
  if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return;
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_ < 0) return;
  size_t linesSeen = 0;
  const auto lines = [&] {
    const std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(received_.begin(), received_.end(), '\n'));
  };
  for (const Step& step : script_) {
    switch (step.kind) {
      case Step::Kind::kSend:
        if (!sendAll(client_, step.bytes)) return;
        break;
      case Step::Kind::kWaitLine:
        while (lines() <= linesSeen) {
          if (!readSome(std::chrono::milliseconds(100))) {
            const std::lock_guard lock(mutex_);
            if (clientClosed_) return;
          }
          if (::poll(&fds[1], 1, 0) > 0) return;
        }
        ++linesSeen;
        break;
      case Step::Kind::kClose:
        ::shutdown(client_, SHUT_RDWR);
        break;
      case Step::Kind::kSilent:
        break;
      case Step::Kind::kRepeat:
        for (size_t i = 0; step.times == 0 || i < step.times; ++i) {
          if (!sendWatched(step.bytes)) return;
        }
        break;
      case Step::Kind::kTrickle:
        for (size_t i = 0; i < step.bytes.size(); ++i) {
          if (i > 0 && !pause(step.interval)) return;
          if (!sendWatched(std::string_view(step.bytes).substr(i, 1))) return;
        }
        break;
    }
  }
  // Keep recording until the client closes or the peer stops.
  for (;;) {
    if (!readSome(std::chrono::milliseconds(100))) {
      const std::lock_guard lock(mutex_);
      if (clientClosed_) return;
    }
    if (::poll(&fds[1], 1, 0) > 0) return;
  }
}

}  // namespace test_support
