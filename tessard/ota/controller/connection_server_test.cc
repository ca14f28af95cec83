// The device server under slow and stalled clients: each costs a connection, never the
// service.

#include "tessard/ota/controller/connection_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tessard/ota/controller/serving_for_test.h"
#include "tessard/ota/controller/web_server.h"
#include "tests/support/wait.h"

namespace tessard::ota {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kImage = 256 * 1024;

// A client socket on the server's port; reads give up after 20 s, so a server that never
// answers fails the test instead of hanging it.
class Socket {
 public:
  explicit Socket(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    timeval tv{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  [[nodiscard]] bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Up to `n` bytes; fewer when the server closed first or nothing came for 20 s.
  std::string Read(std::size_t n) {
    std::string got(n, '\0');
    std::size_t have = 0;
    while (have < n) {
      const ssize_t r = ::recv(fd_, got.data() + have, n - have, 0);
      if (r <= 0) break;
      have += static_cast<std::size_t>(r);
    }
    got.resize(have);
    return got;
  }
  // Everything until the server closes the connection.
  std::string ReadToEnd() {
    std::string got;
    for (std::string chunk; !(chunk = Read(4096)).empty();) got += chunk;
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class ConnectionServerTest : public ::testing::Test {
 protected:
  void Serve(ConnectionLimits limits = {}) {
    server_ = std::make_unique<WebServer>(limits);
    server_->Add("GET", "/check", [](const httplib::Request&, httplib::Response& res,
                                     const PathParams&) -> HandlerResult {
      res.set_content(R"({"path":""})", "application/json");
      return {};
    });
    server_->Add("POST", "/state", [](const httplib::Request&, httplib::Response& res,
                                      const PathParams&) -> HandlerResult {
      res.set_content(R"({"result":true})", "application/json");
      return {};
    });
    server_->Add("GET", "/image", [](const httplib::Request&, httplib::Response& res,
                                     const PathParams&) -> HandlerResult {
      res.set_content(std::string(kImage, 'i'), "application/octet-stream");
      return {};
    });
    serving_ = std::make_unique<testing::Serving>(*server_);
    serving_->Start();
  }
  void TearDown() override {
    serving_.reset();  // stops the server while clients may still be connected
    server_.reset();
  }
  int Port() const { return serving_->Port(); }

  std::unique_ptr<WebServer> server_;
  std::unique_ptr<testing::Serving> serving_;
};

// 500 clients drip a request head that never ends and 50 take an image at about 1 KiB/s; an
// update check and a state report beside them are answered all the same.
TEST_F(ConnectionServerTest, SlowAndStalledClientsHoldUpNoOtherDevice) {
  Serve();
  std::vector<std::unique_ptr<Socket>> drippers;
  for (int i = 0; i < 500; ++i) {
    drippers.push_back(std::make_unique<Socket>(Port()));
    ASSERT_TRUE(drippers.back()->Connected()) << i;
  }
  std::atomic<bool> done{false};
  std::thread drip([&] {
    const std::string head = "GET /check HTTP/1.1\r\nHost: device\r\nX-Pad: ";
    for (std::size_t at = 0; !done; ++at) {
      for (auto& d : drippers) (void)d->Send(std::string(1, at < head.size() ? head[at] : 'x'));
      for (int i = 0; i < 5 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::vector<std::unique_ptr<Socket>> downloads;
  std::atomic<std::size_t> downloaded{0};
  for (int i = 0; i < 50; ++i) {
    downloads.push_back(std::make_unique<Socket>(Port(), 4096));
    ASSERT_TRUE(downloads.back()->Send("GET /image HTTP/1.1\r\nHost: device\r\n\r\n"));
  }
  std::thread slowReader([&] {
    while (!done) {
      for (auto& d : downloads) downloaded += d->Read(64).size();  // 50 x 64 B a step
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(6ms);
    }
  });
  ASSERT_TRUE(test_support::WaitUntil([&] { return downloaded > 0; }));
  ASSERT_TRUE(test_support::WaitUntil([&] { return server_->OpenConnections() >= 550; }))
      << server_->OpenConnections() << " connections open";

  httplib::Client device = serving_->Client();
  auto check = device.Get("/check");
  ASSERT_TRUE(check) << httplib::to_string(check.error());
  EXPECT_EQ(check->status, 200);
  EXPECT_EQ(check->body, R"({"path":""})");
  auto state = device.Post("/state?state=done", "", "text/plain");
  ASSERT_TRUE(state) << httplib::to_string(state.error());
  EXPECT_EQ(state->body, R"({"result":true})");
  EXPECT_GE(server_->OpenConnections(), 550u) << "a slow client was let go meanwhile";

  done = true;
  drip.join();
  slowReader.join();
}

// A head that has not arrived whole by the deadline gets 408 and the end of its connection,
// however steadily its bytes drip; one that arrives in time is served.
TEST_F(ConnectionServerTest, AHeadLateForItsDeadlineGets408) {
  Serve({.headDeadline = 1500ms});
  Socket late(Port());
  ASSERT_TRUE(late.Connected());
  std::atomic<bool> closed{false};
  std::string answer;
  std::thread reader([&] {
    answer = late.ReadToEnd();
    closed = true;
  });
  const std::string head = "GET /check HTTP/1.1\r\nHost: device\r\nX-Pad: ";
  for (std::size_t at = 0; !closed && at < 400; ++at) {
    (void)late.Send(std::string(1, at < head.size() ? head[at] : 'x'));
    std::this_thread::sleep_for(50ms);
  }
  reader.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"message":"Request Timeout"})")) << answer;

  Socket onTime(Port());
  ASSERT_TRUE(onTime.Send("GET /check HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(onTime.ReadToEnd().starts_with("HTTP/1.1 200 OK\r\n"));
}

// Past the bound a new connection is answered 503 at once, not queued; once one closes, a
// new one is served again.
TEST_F(ConnectionServerTest, BeyondTheBoundNewConnectionsAreRefusedAtOnce) {
  Serve({.maxConnections = 3});
  std::vector<std::unique_ptr<Socket>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Socket>(Port()));
    ASSERT_TRUE(held.back()->Send("GET /check HTTP/1.1\r\n"));  // a head still to come
  }
  ASSERT_TRUE(test_support::WaitUntil([&] { return server_->OpenConnections() == 3; }));
  Socket refused(Port());
  const std::string answer = refused.ReadToEnd();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;

  held.pop_back();
  ASSERT_TRUE(test_support::WaitUntil([&] { return server_->OpenConnections() == 2; }));
  Socket served(Port());
  ASSERT_TRUE(served.Send("GET /check HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(served.ReadToEnd().starts_with("HTTP/1.1 200 OK\r\n"));
}

// A download to a client that takes its bytes slowly, with small buffers on the way, goes on
// until the whole image is there, for longer than a send may stall.
TEST_F(ConnectionServerTest, ASlowDownloadGoesOnWhileBytesMove) {
  Serve({.stallLimit = 2s});
  Socket slow(Port(), 4096);
  ASSERT_TRUE(slow.Send("GET /image HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n"));
  std::string got;
  for (std::string chunk; !(chunk = slow.Read(2048)).empty();) {
    got += chunk;
    std::this_thread::sleep_for(40ms);
  }
  const std::size_t body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(got.size() - body - 4, kImage);
}

}  // namespace
}  // namespace tessard::ota
