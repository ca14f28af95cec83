/*
 * Tests TcpProxy against a local echo server: each test points a proxy at an EchoServer's port and
 * drives plain socket Clients through it. EchoServer accepts on a thread of its own and gives each
 * connection a thread that sends back what it receives until the client closes. Client wraps a
 * blocking socket with a deadline-bounded Read that also records whether the peer closed. The
 * first test walks freeze, cut and refuse in turn over shared connections; the second checks that
 * the tap sees only client-to-server bytes, by connection number; the third that a proxy to a port
 * with no server closes its client.
 */
#include "tests/support/tcp_proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

// A loopback server that echoes every byte back, one thread per connection.
class EchoServer {
 public:
  EchoServer() {
    auto listener = ListenOnLoopback();
    EXPECT_TRUE(listener) << listener.error().Text();
    if (!listener) return;
    listener_ = *listener;
    // The loop ends when accept fails, which the destructor brings about by shutting down and
    // closing the listener; only this thread appends to echoers_.
    accepter_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_.fd, nullptr, nullptr);
        if (fd < 0) return;
        echoers_.emplace_back([fd] {
          char buf[4096];
          // Echoes until recv returns 0 (client closed) or fails; a short send ends it too.
          // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE.
          for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
            if (::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
          }
          ::close(fd);
        });
      }
    });
  }
  // Shutdown wakes the accepter blocked in accept; the echo threads are joined only after the
  // accepter, once echoers_ can no longer grow.
  ~EchoServer() {
    ::shutdown(listener_.fd, SHUT_RDWR);
    ::close(listener_.fd);
    if (accepter_.joinable()) accepter_.join();
    for (auto& t : echoers_) t.join();
  }
  [[nodiscard]] uint16_t Port() const { return static_cast<uint16_t>(listener_.port); }

 private:
  LoopbackListener listener_;
  std::thread accepter_;
  std::vector<std::thread> echoers_;  // the accepter's until it has ended
};

// A client connection to the proxy.
class Client {
 public:
  // A failed socket() leaves fd_ at -1, so connect fails and Connected() is false.
  explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  [[nodiscard]] bool Connected() const { return connected_; }
  bool Send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // What arrives within `wait`, up to `n` bytes; stops early at the close of the connection.
  std::string Read(size_t n, std::chrono::milliseconds wait = 5s) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (got.size() < n) {
      // The poll timeout is recomputed from one fixed deadline, so all partial reads share a
      // single wait: with 5 s and a chunk after 2 s, the next poll waits about 3 s.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // A timeout or poll error returns what has arrived without setting closed_; only recv
      // returning 0 or an error marks the close.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      // Asks for no more than is still wanted, so bytes past `n` stay queued for a later Read.
      const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
      if (r <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  // Whether the proxy closed the connection (within 5 s).
  bool ClosedByPeer() {
    (void)Read(1 << 20);
    return closed_;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

TEST(TcpProxy, ForwardsBothWaysAndCutsRefusesAndFreezesOnDemand) {
  EchoServer echo;
  auto proxy = TcpProxy::Start("127.0.0.1", echo.Port());
  ASSERT_TRUE(proxy) << proxy.error().Text();

  Client first((*proxy)->Port());
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(first.Send("hello"));
  EXPECT_EQ(first.Read(5), "hello");
  EXPECT_EQ((*proxy)->Connections(), 1);

  // Frozen: nothing passes, nothing closes; thawed, what waited comes through.
  (*proxy)->Freeze(true);
  ASSERT_TRUE(first.Send("held"));
  // 300 ms with nothing read stands for no forwarding; the bytes wait in the proxy and arrive
  // after the thaw.
  EXPECT_EQ(first.Read(4, 300ms), "");
  (*proxy)->Freeze(false);
  EXPECT_EQ(first.Read(4), "held");

  // Cut: the connection ends; a new one works.
  (*proxy)->Cut();
  // Cut returns only once its connections are closed, so the count can be checked right after.
  EXPECT_TRUE(first.ClosedByPeer());
  EXPECT_EQ((*proxy)->Connections(), 0);
  Client second((*proxy)->Port());
  ASSERT_TRUE(second.Send("again"));
  EXPECT_EQ(second.Read(5), "again");

  // Refused: new connections are closed at once, carried ones go on.
  (*proxy)->Refuse(true);
  Client refused((*proxy)->Port());
  // The refusal shows as a close after the connect, so only ClosedByPeer is checked.
  EXPECT_TRUE(refused.ClosedByPeer());
  ASSERT_TRUE(second.Send("still"));
  EXPECT_EQ(second.Read(5), "still");
  (*proxy)->Refuse(false);
  Client third((*proxy)->Port());
  ASSERT_TRUE(third.Send("open"));
  EXPECT_EQ(third.Read(4), "open");
}

TEST(TcpProxy, TheTapSeesWhatEachClientSendsAndNothingElse) {
  EchoServer echo;
  auto proxy = TcpProxy::Start("127.0.0.1", echo.Port());
  ASSERT_TRUE(proxy) << proxy.error().Text();
  std::mutex mu;
  std::vector<std::string> sent(2);
  (*proxy)->TapToServer([&](int connection, std::string_view bytes) {
    std::lock_guard lock(mu);
    // Numbers follow the order the proxy took the connections on, so first is 0 and second 1; the
    // bound keeps any other number out of the vector.
    if (connection < 2) sent[static_cast<size_t>(connection)] += bytes;
  });
  Client first((*proxy)->Port()), second((*proxy)->Port());
  ASSERT_TRUE(first.Send("one"));
  // Each Read waits for the echo, which comes only after the tap saw the chunk, so the sends are
  // tapped in order: "one" then "three" for connection 0.
  EXPECT_EQ(first.Read(3), "one");  // the echo is not tapped
  ASSERT_TRUE(second.Send("two"));
  EXPECT_EQ(second.Read(3), "two");
  ASSERT_TRUE(first.Send("three"));
  EXPECT_EQ(first.Read(5), "three");
  (*proxy)->TapToServer({});
  ASSERT_TRUE(second.Send("untapped"));
  EXPECT_EQ(second.Read(8), "untapped");
  std::lock_guard lock(mu);
  EXPECT_EQ(sent, (std::vector<std::string>{"onethree", "two"}));
}

TEST(TcpProxy, AServerThatIsNotThereClosesTheClient) {
  // Nothing listens on this port, so the proxy's connect is refused and it must close the client.
  const uint16_t nobody = UnusedLoopbackPort();
  ASSERT_NE(nobody, 0);
  auto proxy = TcpProxy::Start("127.0.0.1", nobody);
  ASSERT_TRUE(proxy) << proxy.error().Text();
  Client client((*proxy)->Port());
  EXPECT_TRUE(client.ClosedByPeer());
}

}  // namespace
}  // namespace test_support
