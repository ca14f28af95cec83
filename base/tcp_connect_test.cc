#include "base/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace base {
namespace {

// A loopback address with the port of a socket bound there (listening or not).
struct Bound {
  int fd = -1;
  sockaddr_in address{};
  explicit Bound(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t len = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    if (listening) ::listen(fd, 4);
  }
  ~Bound() { ::close(fd); }
};

TEST(ConnectTcp, GivesABlockingSocketToAListener) {
  Bound peer(true);
  const int fd = ConnectTcp(reinterpret_cast<sockaddr*>(&peer.address), sizeof peer.address,
                            std::chrono::seconds(5));
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

TEST(ConnectTcp, RefusedPortSetsErrno) {
  Bound closed(false);  // bound, not listening: the port stays ours and refuses
  errno = 0;
  EXPECT_EQ(ConnectTcp(reinterpret_cast<sockaddr*>(&closed.address), sizeof closed.address,
                       std::chrono::seconds(5)),
            -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

}  // namespace
}  // namespace base
