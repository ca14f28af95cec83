#include "tests/support/http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

// A client that writes exactly the bytes it is given, for what httplib would not send.
// Reads give up after 10 s, so a peer that fails to answer fails the test, not hangs it.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }

  bool Connected() const { return connected_; }

  void Send(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // One response framed by Content-Length (or none), or what came before the peer closed.
  std::string ReadResponse() {
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return take(buffer_.size());
    }
    std::size_t length = 0;
    std::size_t at = buffer_.find("Content-Length: ");
    if (at != std::string::npos && at < head_end) length = std::stoul(buffer_.substr(at + 16));
    while (buffer_.size() < head_end + 4 + length) {
      if (!fill()) break;
    }
    return take(std::min(buffer_.size(), head_end + 4 + length));
  }

  // `n` bytes, or fewer when the peer closed first.
  std::string Read(std::size_t n) {
    while (buffer_.size() < n && fill()) {
    }
    return take(std::min(n, buffer_.size()));
  }

  // Everything until the peer closes the connection.
  std::string ReadToEnd() {
    while (fill()) {
    }
    return take(buffer_.size());
  }

 private:
  bool fill() {
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  std::string take(std::size_t n) {
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

class HttpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = peer_.Start();
    ASSERT_TRUE(started) << started.error().Text();
  }

  httplib::Client Client() {
    httplib::Client client(peer_.URL());
    client.set_keep_alive(true);
    client.set_read_timeout(10s);
    return client;
  }

  HttpPeer peer_;
};

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

TEST_F(HttpPeerTest, RecordsTheHeadAsSent) {
  const std::string head =
      "GET /api/v1/items?b=2&a=%20x HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "X-Empty:\r\n"
      "X-Tag: one\r\n"
      "x-tag: two\r\n"
      "X-Padded: \t padded value  \r\n"
      "X-Blank: \r\n"
      "\r\n";
  RawClient client(peer_.Port());
  client.Send(head);
  EXPECT_EQ(client.ReadResponse(), kNotFound);

  ASSERT_TRUE(peer_.WaitForRequests(1));
  PeerRequest r = peer_.Requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/v1/items?b=2&a=%20x");
  EXPECT_EQ(r.Path(), "/api/v1/items");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.headers, (HttpHeaders{{"Host", "127.0.0.1"},
                                    {"X-Empty", ""},
                                    {"X-Tag", "one"},
                                    {"x-tag", "two"},
                                    {"X-Padded", "padded value"},
                                    {"X-Blank", ""}}));
  EXPECT_EQ(r.Header("x-empty"), "");
  EXPECT_EQ(r.Header("X-TAG"), "one");
  EXPECT_EQ(r.Header("X-Missing"), std::nullopt);
  EXPECT_EQ(r.body, std::nullopt);
  EXPECT_EQ(r.raw_head, head);
  EXPECT_EQ(r.connection, 1u);
  EXPECT_EQ(r.sequence, 1u);
}

// All on one connection, so a body read one byte too far or too short spoils the next case.
TEST_F(HttpPeerTest, ReadsBodiesByTheirFraming) {
  struct Case {
    const char* name;
    std::string head;
    std::string body_bytes;  // sent after the head, after "100 Continue" when expected
    std::optional<std::string> want;
    bool expects_continue = false;
  } cases[] = {
      {"no framing", "POST /a HTTP/1.1\r\nHost: h\r\n\r\n", "", std::nullopt},
      {"zero length", "POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", ""},
      {"length", "PUT /a HTTP/1.1\r\ncontent-length: 5\r\n\r\n", "hello", "hello"},
      {"chunked",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5;name=x\r\nhello\r\nA\r\n world\r\n\r\n\r\n0\r\nX-Trailer: t\r\n\r\n",
       "hello world\r\n\r\n"},
      {"empty chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n", ""},
      {"expect continue",
       "POST /a HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n",
       "data",
       "data",
       true},
  };
  RawClient client(peer_.Port());
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.Send(c.head);
    if (c.expects_continue) {
      EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 100 Continue\r\n\r\n");
    }
    client.Send(c.body_bytes);
    EXPECT_EQ(client.ReadResponse(), kNotFound);
    ASSERT_TRUE(peer_.WaitForRequests(++n));
    PeerRequest r = peer_.Requests().back();
    EXPECT_EQ(r.body, c.want);
    EXPECT_EQ(r.connection, 1u);
  }
}

TEST_F(HttpPeerTest, AnswersMalformedRequestsWith400AndCloses) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"request line", "GET /a\r\n\r\n"},
      {"header without colon", "GET /a HTTP/1.1\r\nHost\r\n\r\n"},
      {"space before colon", "GET /a HTTP/1.1\r\nHost : h\r\n\r\n"},
      {"content length", "POST /a HTTP/1.1\r\nContent-Length: 5x\r\n\r\n"},
      {"two content lengths", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
      {"chunk size", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"transfer coding", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(peer_.Port());
    client.Send(c.bytes);
    EXPECT_TRUE(client.ReadToEnd().starts_with("HTTP/1.1 400 Bad Request\r\n"));
  }
  EXPECT_TRUE(peer_.Requests().empty());
}

TEST_F(HttpPeerTest, WritesResponsesAsScripted) {
  struct Case {
    const char* name;
    std::string request;
    PeerResponse response;
    std::string want;
    bool closes = false;
  } cases[] = {
      {"reason and headers in order",
       "GET /a HTTP/1.1\r\n\r\n",
       {.status = 201,
        .reason = "Made",
        .headers = {{"X-A", ""}, {"Location", "/x/1"}},
        .body = "one"},
       "HTTP/1.1 201 Made\r\nX-A:\r\nLocation: /x/1\r\nContent-Length: 3\r\n\r\none"},
      {"own length kept",
       "GET /a HTTP/1.1\r\n\r\n",
       {.headers = {{"content-length", "2"}}, .body = "ab"},
       "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nab"},
      {"script frames chunks",
       "GET /a HTTP/1.1\r\n\r\n",
       {.headers = {{"Transfer-Encoding", "chunked"}}, .body = "2\r\nab\r\n0\r\n\r\n"},
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"},
      {"head request", "HEAD /a HTTP/1.1\r\n\r\n", {.body = "abc"},
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"},
      {"no content", "DELETE /a HTTP/1.1\r\n\r\n", {.status = 204, .body = "x"},
       "HTTP/1.1 204 No Content\r\n\r\n"},
      {"unknown status", "GET /a HTTP/1.1\r\n\r\n", {.status = 599},
       "HTTP/1.1 599 \r\nContent-Length: 0\r\n\r\n"},
      {"body until close", "GET /a HTTP/1.1\r\n\r\n", {.body = "tail", .content_length = false},
       "HTTP/1.1 200 OK\r\n\r\ntail", true},
      {"client asks to close", "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n", {},
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.0 without keep-alive", "GET /a HTTP/1.0\r\n\r\n", {},
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {"script closes", "GET /a HTTP/1.1\r\n\r\n", {.headers = {{"Connection", "close"}}},
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Enqueue(c.response);
    RawClient client(peer_.Port());
    client.Send(c.request);
    if (c.closes) {
      EXPECT_EQ(client.ReadToEnd(), c.want);
    } else {
      EXPECT_EQ(client.Read(c.want.size()), c.want);
      // Still open, and nothing more was sent: the next answer follows directly.
      client.Send("GET /b HTTP/1.1\r\n\r\n");
      EXPECT_EQ(client.ReadResponse(), kNotFound);
    }
  }
}

TEST_F(HttpPeerTest, KeepsConnectionsAlive) {
  httplib::Client first = Client();
  ASSERT_TRUE(first.Get("/one"));
  ASSERT_TRUE(first.Get("/two"));
  httplib::Client second = Client();
  ASSERT_TRUE(second.Get("/three"));

  auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_NE(requests[1].connection, requests[2].connection);
  EXPECT_EQ(peer_.Connections(), 2u);
}

TEST_F(HttpPeerTest, AnswersFromQueueThenRoutesThenDefault) {
  peer_.Enqueue({.status = 503, .body = "busy"});
  peer_.Enqueue({.status = 502});
  bool logged_in = false;
  peer_.Route("POST", "/api/login", [&](const PeerRequest& r) {
    logged_in = r.body == R"({"user":"u"})";
    return JsonResponse(200, R"({"token":"t"})");
  });
  peer_.Route("GET", "/api/data", [&](const PeerRequest&) {
    return logged_in ? PeerResponse{.body = "secret"} : PeerResponse{.status = 401};
  });
  peer_.Route("*", "/files/*", [](const PeerRequest& r) {
    return PeerResponse{.body = std::string(r.Path())};
  });

  httplib::Client client = Client();
  struct Step {
    const char* method;
    const char* path;
    int status;
    std::string body;
  } steps[] = {
      {"GET", "/api/data", 503, "busy"},  // the queue first, whatever the path
      {"GET", "/nowhere", 502, ""},
      {"GET", "/api/data", 401, ""},
      {"POST", "/api/login", 200, R"({"token":"t"})"},
      {"GET", "/api/data?page=2", 200, "secret"},  // the query is not part of the route
      {"DELETE", "/files/a/b", 200, "/files/a/b"},
      {"POST", "/api/data", 404, ""},  // method mismatch
      {"GET", "/files", 404, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(fmt::format("{} {}", s.method, s.path));
    auto res = std::string_view(s.method) == "GET"    ? client.Get(s.path)
               : std::string_view(s.method) == "POST" ? client.Post(s.path, R"({"user":"u"})",
                                                                    "application/json")
                                                      : client.Delete(s.path);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, s.status);
    EXPECT_EQ(res->body, s.body);
  }

  peer_.SetDefault({.status = 410});
  auto res = client.Get("/nowhere");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 410);
}

// A handler that throws fails the test that runs it, whatever its client makes of the 500.
TEST_F(HttpPeerTest, AThrowingHandlerFailsTheTest) {
  peer_.Route("GET", "/broken", [](const PeerRequest&) -> PeerResponse {
    throw std::runtime_error("boom");
  });
  httplib::Client client = Client();
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        auto res = client.Get("/broken");
        EXPECT_TRUE(res && res->status == 500);
      },
      "peer handler of GET /broken threw: boom");
}

TEST_F(HttpPeerTest, DelaysTheAnswer) {
  peer_.Enqueue({.body = "late", .delay = 100ms});
  peer_.Enqueue({.body = "slow body", .body_delay = 100ms});
  httplib::Client client = Client();
  for (const char* want : {"late", "slow body"}) {
    auto res = client.Get("/a");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, want);
  }

  // A client that gives up first sees a time-out; stopping the peer then cuts the delay short.
  peer_.Enqueue({.delay = std::chrono::milliseconds::max()});
  client.set_read_timeout(50ms);
  auto res = client.Get("/a");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Read);
}

TEST_F(HttpPeerTest, DroppedConnectionsGiveTheClientAnError) {
  httplib::Client client = Client();
  std::size_t n = 0;
  for (PeerDrop drop : {PeerDrop::kBeforeAnswer, PeerDrop::kInHead, PeerDrop::kInBody}) {
    SCOPED_TRACE(static_cast<int>(drop));
    peer_.Enqueue({.body = "whole body", .drop = drop});
    EXPECT_FALSE(client.Get("/a"));
    n += 1;
    // The peer serves on: the next request, on a new connection, is answered.
    auto res = client.Get("/b");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 404);
    n += 1;
  }
  auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), n);
  EXPECT_EQ(requests.back().connection, 4u);
}

TEST(HttpPeer, StopsWithOpenConnections) {
  auto peer = std::make_unique<HttpPeer>();
  ASSERT_TRUE(peer->Start());
  const int port = peer->Port();
  EXPECT_EQ(peer->URL(), fmt::format("http://127.0.0.1:{}", port));

  RawClient idle(peer->Port());
  idle.Send("GET /a HTTP/1.1\r\n\r\n");
  EXPECT_EQ(idle.ReadResponse(), kNotFound);
  RawClient waiting(peer->Port());
  peer->Enqueue({.delay = std::chrono::hours(1)});
  waiting.Send("GET /b HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(peer->WaitForRequests(2));
  RawClient half(peer->Port());
  half.Send("GET /c HTTP/1.1\r\nHo");

  peer->Stop();
  EXPECT_EQ(idle.ReadToEnd(), "");
  EXPECT_EQ(waiting.ReadToEnd(), "");
  EXPECT_EQ(half.ReadToEnd(), "");
  EXPECT_EQ(peer->Requests().size(), 2u);
  EXPECT_FALSE(peer->Start());
  peer.reset();

  RawClient refused(port);
  EXPECT_FALSE(refused.Connected());
}

}  // namespace
}  // namespace test_support
