// The relay between libssh's socket and a dock, against a loopback listener that plays a dock
// which accepts and never speaks.

#include "vpnaudit/conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "base/tcp_connect.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace vpnaudit {
namespace {

using namespace std::chrono_literals;

TEST(Conn, ASilentDockIsCutAndLibsshCanStillWriteWithoutSigpipe) {
  auto dock = test_support::ListenOnLoopback();
  ASSERT_TRUE(dock) << dock.error().Text();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(dock->port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  const int tcp = base::ConnectTcp(reinterpret_cast<const sockaddr*>(&address), sizeof address, 5s);
  ASSERT_GE(tcp, 0);
  auto conn = Conn::Start(tcp, 200ms, 200ms);
  ASSERT_TRUE(conn) << conn.error().Text();
  ASSERT_TRUE(test_support::WaitUntil([&] { return (*conn)->TimedOut(); }));

  // libssh reads its end of file...
  char byte;
  EXPECT_EQ(::read((*conn)->SessionFd(), &byte, 1), 0);
  // ...and a last plain write of its own (SIGPIPE not ignored here) neither fails nor
  // ends the process.
  EXPECT_EQ(::write((*conn)->SessionFd(), "bye", 3), 3);
  ::close(dock->fd);
}

}  // namespace
}  // namespace vpnaudit
