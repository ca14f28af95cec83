#include "faktory/signal_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

namespace faktory {
namespace {

std::atomic<int> g_write_fd{-1};
struct sigaction g_previous[4];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGTSTP, SIGPIPE};

extern "C" void onSignal(int sig) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

base::Result<std::unique_ptr<SignalPipe>> SignalPipe::Install() {
  if (g_write_fd.load() >= 0) return base::Fail(base::Error("signal handlers already installed"));
  std::unique_ptr<SignalPipe> p(new SignalPipe());
  int fds[2];
  int wake[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Fail(base::Errorf("signal pipe: {}", std::strerror(errno)));
  }
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return base::Fail(base::Errorf("signal pipe: {}", std::strerror(errno)));
  }
  p->read_fd_ = fds[0];
  p->write_fd_ = fds[1];
  p->wake_read_ = wake[0];
  p->wake_write_ = wake[1];
  g_write_fd = p->write_fd_;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = kSignals[i] == SIGPIPE ? SIG_IGN : onSignal;
    ::sigaction(kSignals[i], &sa, &g_previous[i]);
  }
  return p;
}

SignalPipe::~SignalPipe() {
  for (size_t i = 0; i < std::size(kSignals); ++i)
    ::sigaction(kSignals[i], &g_previous[i], nullptr);
  g_write_fd = -1;
  for (int fd : {read_fd_, write_fd_, wake_read_, wake_write_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::optional<int> SignalPipe::Wait() {
  for (;;) {
    pollfd fds[2] = {{.fd = read_fd_, .events = POLLIN, .revents = 0},
                     {.fd = wake_read_, .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::nullopt;
    if (fds[1].revents != 0) return std::nullopt;
    unsigned char byte;
    if (fds[0].revents != 0 && ::read(read_fd_, &byte, 1) == 1) return static_cast<int>(byte);
  }
}

void SignalPipe::Interrupt() { (void)!::write(wake_write_, "x", 1); }

}  // namespace faktory
