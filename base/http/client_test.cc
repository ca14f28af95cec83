/*
 * Exercises the HTTP client end to end against a loopback peer that records each request it sees
 * and plays back queued or routed answers. Most tests build requests through the fixture, send
 * them with its default client or with a client given its own options, and compare what the peer
 * saw, or what came back, with the expected values. Two tests open raw sockets instead: one makes
 * a listener whose full queue lets no handshake finish, the other a port where nothing listens. A
 * TLS peer checks that verification fails until its certificate is trusted through ca_file.
 */
#include "base/http/client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/transfer.h"
#include "tests/support/http_peer.h"

namespace base::http {
namespace {

using namespace std::chrono_literals;
using test_support::HttpHeaders;
using test_support::HttpPeer;
using test_support::HttpPeerOptions;
using test_support::PeerDrop;
using test_support::PeerResponse;
using ::testing::ElementsAre;
using ::testing::Pair;

// Members are destroyed in reverse order, so the client goes before the peer it talks to.
class ClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no test runs against a peer that could not
  // bind.
  void SetUp() override { ASSERT_TRUE(peer_.Start()) << "loopback HTTP peer did not start"; }

  // Joins the path to the peer's base URL; a path or method NewRequest refuses shows its error
  // text in the failure.
  Request request(std::string method, std::string path, std::optional<std::string> body = {}) {
    auto r = NewRequest(method, peer_.URL() + path, std::move(body));
    EXPECT_TRUE(r) << r.error().Text();
    return *r;
  }

  // The header lines the peer saw, without Host, which libcurl always sends first.
  static HttpHeaders sent(const test_support::PeerRequest& r) {
    HttpHeaders out;
    for (const auto& line : r.headers) {
      // Compared by exact name: only the line spelled "Host" is dropped.
      if (line.first != "Host") out.push_back(line);
    }
    return out;
  }

  HttpPeer peer_;
  Client client_;
};

// Every row goes through the same client, so later rows also run over a kept connection; the empty
// expectations prove libcurl adds no line of its own beyond Host.
TEST_F(ClientTest, SendsExactlyTheGivenHeadersAndBody) {
  struct Case {
    std::string name;
    std::string method;
    Headers headers;
    std::optional<std::string> body;
    HttpHeaders want_headers;
    std::optional<std::string> want_body;
  } cases[] = {
      {"no headers, no body: nothing of libcurl's own", "GET", {}, std::nullopt, {}, std::nullopt},
      {"order, repeats and empty values kept",
       "GET",
       {{"Content-Type", ""}, {"Content-Type", "application/json"}, {"X-A", "1"}, {"x-a", "2"},
        {"Authorization", ""}},
       std::nullopt,
       {{"Content-Type", ""}, {"Content-Type", "application/json"}, {"X-A", "1"}, {"x-a", "2"},
        {"Authorization", ""}},
       std::nullopt},
      {"absent body: no framing", "POST", {}, std::nullopt, {}, std::nullopt},
      {"empty body is a body", "POST", {}, "", {{"Content-Length", "0"}}, ""},
      {"PUT with body, no Expect", "PUT", {{"Accept", "application/json"}},
       std::string(2048, 'x'), {{"Accept", "application/json"}, {"Content-Length", "2048"}},
       std::string(2048, 'x')},
      {"PATCH with body", "PATCH", {}, "{}", {{"Content-Length", "2"}}, "{}"},
      {"DELETE", "DELETE", {}, std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = request(c.method, "/shape", c.body);
    // Assigned after construction, so the row's list is exactly the request's header list, order
    // and repeats included.
    r.headers = c.headers;
    auto answer = client_.Send(r);
    ASSERT_TRUE(answer) << answer.error().Text();
    // The latest request recorded; each row sends exactly one.
    auto seen = peer_.Requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, "/shape");
    // Content-Length appears only when a body is present, even an empty one, never for an absent
    // body.
    EXPECT_EQ(sent(seen), c.want_headers);
    EXPECT_EQ(seen.body, c.want_body);
  }
}

// Dot segments, a doubled slash and braces must reach the peer as written, neither normalised nor
// escaped.
TEST_F(ClientTest, KeepsTheTargetAsGiven) {
  ASSERT_TRUE(client_.Send(request("GET", "//a/../b/./c?x={y}")));
  EXPECT_EQ(peer_.Requests().back().target, "//a/../b/./c?x={y}");
}

// Each row must be refused when built: a port over 65535, an unclosed IPv6 literal, a space,
// newline or NUL in the URL, no scheme, an empty URL, or a method that is empty or holds a space.
// The NUL row passes length 20 so the string keeps its embedded NUL and the byte after it.
TEST(NewRequest, RefusesWhatCannotBeSent) {
  struct Case {
    std::string method;
    std::string url;
  } cases[] = {
      {"GET", "http://127.0.0.1:99999/"}, {"GET", "http://[::1/x"},
      {"GET", "http://127.0.0.1/a b"},    {"GET", "http://127.0.0.1/a\nb"},
      {"GET", std::string("http://127.0.0.1/a\0b", 20)}, {"GET", "no-scheme"},
      {"GET", ""},                        {"GE T", "http://127.0.0.1/"},
      {"", "http://127.0.0.1/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    EXPECT_FALSE(NewRequest(c.method, c.url));
  }
  EXPECT_TRUE(NewRequest("PATCH", "ftp://h/x")) << "other schemes fail when sent, not built";
}

// Each bad name or value must fail CheckHeaders on its own and also make Send fail before any byte
// is sent.
TEST_F(ClientTest, RefusesHeaderTextThatWouldSplitTheLine) {
  struct Case {
    std::string name;
    std::string value;
  } cases[] = {
      {"X-A", "one\r\nX-Injected: yes"}, {"X-A", "one\nb"}, {"X-A", std::string("a\0b", 3)},
      {"X A", "v"}, {"", "v"}, {"X-A:", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = request("GET", "/never");
    r.headers.Add(c.name, c.value);
    EXPECT_FALSE(CheckHeaders(r.headers));
    auto answer = client_.Send(r);
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().Text(), ::testing::Not(::testing::HasSubstr("one")))
        << "the value stays out of the error";
  }
  // Checked after all rows: none of them reached the peer.
  EXPECT_TRUE(peer_.Requests().empty());
}

// The redirect's own Set-Cookie must not reach the caller: only the 201's header block is kept, in
// its order and with each name's own spelling.
TEST_F(ClientTest, AnswerCarriesTheFinalHeadersOnly) {
  peer_.Enqueue({.status = 302, .headers = {{"Location", "/final"}, {"Set-Cookie", "hop=1"}}});
  peer_.Enqueue({.status = 201,
                 .headers = {{"Set-Cookie", "a=1; Path=/"}, {"X-Empty", ""}, {"set-cookie", "b=2"}},
                 .body = "done"});
  auto answer = client_.Send(request("GET", "/start"));
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "done");
  // Values and First match names regardless of case, so SET-COOKIE finds both spellings and
  // x-empty finds X-Empty with its empty value.
  EXPECT_THAT(answer->headers.Values("SET-COOKIE"), ElementsAre("a=1; Path=/", "b=2"));
  EXPECT_EQ(answer->headers.First("x-empty"), "");
  // Lines keeps the raw list, including the Content-Length the peer added for the four-byte body.
  EXPECT_THAT(answer->headers.Lines(),
              ElementsAre(Pair("Set-Cookie", "a=1; Path=/"), Pair("X-Empty", ""),
                          Pair("set-cookie", "b=2"), Pair("Content-Length", "4")));
}

// A drop after five of the ten body bytes still yields the 500 with those bytes and body_cut_short
// set; a drop inside the head or before any answer yields an error instead.
TEST_F(ClientTest, BodyCutOffIsAnAnswerAndCutHeadIsNot) {
  peer_.Enqueue({.status = 500, .body = "0123456789", .drop = PeerDrop::kInBody});
  auto cut = client_.Send(request("GET", "/body"));
  ASSERT_TRUE(cut) << cut.error().Text();
  EXPECT_EQ(cut->status, 500);
  EXPECT_EQ(cut->body, "01234");
  EXPECT_TRUE(cut->body_cut_short);
  // The same answer sent whole shows the flag stays false on a complete read.
  peer_.Enqueue({.status = 500, .body = "0123456789"});
  auto whole = client_.Send(request("GET", "/body"));
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_FALSE(whole->body_cut_short);

  for (PeerDrop drop : {PeerDrop::kInHead, PeerDrop::kBeforeAnswer}) {
    // Cast so the enum prints as a number in the trace.
    SCOPED_TRACE(static_cast<int>(drop));
    peer_.Enqueue({.status = 200, .body = "x", .drop = drop});
    // A fresh client: on a reused connection libcurl sends again once when the peer closes
    // without a byte, taking the close for an idle connection's end.
    EXPECT_FALSE(Client().Send(request("GET", "/head")));
  }
}

// A body over the cap, and an allocation that fails while a body is read, end the exchange
// with an error; the same session then serves the next request.
TEST_F(ClientTest, BodyOverTheCapOrOutOfMemoryFailsAndTheSessionGoesOn) {
  // A 64 KiB cap: the 200 KiB framed body and the 8 MiB unframed one both exceed it, and the error
  // names 65536.
  Client capped(ClientOptions{.max_body = 64 * 1024});
  // One session for every send, so each failure must leave its handle fit for the request that
  // follows.
  Session session;
  struct Case {
    std::string name;
    PeerResponse answer;
    BodyAppend append;
    std::string want_error;
  } cases[] = {
      {"framed, over the cap", {.status = 200, .body = std::string(200 * 1024, 'x')}, nullptr,
       "answer body larger than 65536 bytes"},
      // No length: the body runs until the peer closes, as an endless stream does.
      {"unframed, over the cap",
       {.status = 200, .body = std::string(8 << 20, 'y'), .content_length = false}, nullptr,
       "answer body larger than 65536 bytes"},
      {"allocation fails",
       {.status = 200, .body = "small"},
       [](std::string&, std::string_view) { throw std::bad_alloc(); },
       "out of memory reading the answer body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installs the row's append hook; nullptr in the first two rows leaves the normal append, and
    // the third row's hook throws on the first chunk.
    SetBodyAppendForTest(c.append);
    peer_.Enqueue(c.answer);
    auto failed = capped.Send(request("GET", "/big"), session);
    // Reset before the ASSERT below, which returns early on failure, so no later send meets the
    // throwing hook.
    SetBodyAppendForTest(nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), c.want_error);

    // The follow-up on the same session must succeed after each kind of failure.
    peer_.Enqueue({.status = 200, .body = "after"});
    auto next = capped.Send(request("GET", "/next"), session);
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ(next->body, "after");
  }
  // A body of exactly the cap is an answer.
  peer_.Enqueue({.status = 200, .body = std::string(64 * 1024, 'z')});
  // Exactly 65536 bytes passes: only a body beyond the cap is refused.
  auto full = capped.Send(request("GET", "/full"), session);
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->body.size(), 64u * 1024);
}

// Each Send returns its handle to the client's idle list and the next takes it back, so three
// sends share a single connection.
TEST_F(ClientTest, ReusesTheConnection) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client_.Send(request("GET", "/again")));
  EXPECT_EQ(peer_.Connections(), 1u);
}

// 301, 302 and 303 turn any method other than HEAD into a GET without body; 307 and 308 resend
// both. The Location is relative, so the origin stays and Authorization survives.
TEST_F(ClientTest, FollowsRedirectsByTheirRules) {
  struct Case {
    int status;
    std::string method;
    std::string want_method;
    std::optional<std::string> want_body;
  } cases[] = {
      {301, "POST", "GET", std::nullopt}, {302, "POST", "GET", std::nullopt},
      {303, "PUT", "GET", std::nullopt},  {302, "DELETE", "GET", std::nullopt},
      {307, "PATCH", "PATCH", "{\"a\":1}"}, {308, "POST", "POST", "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Queued answers are taken in order: the redirect for /first, then the 200 for the hop.
    peer_.Enqueue({.status = c.status, .headers = {{"Location", "/next?q=1"}}});
    peer_.Enqueue({.status = 200, .body = "end"});
    Request r = request(c.method, "/first", "{\"a\":1}");
    r.headers.Add("Authorization", "Basic same-origin");
    auto answer = client_.Send(r);
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(answer->body, "end");
    auto seen = peer_.Requests().back();
    EXPECT_EQ(seen.target, "/next?q=1");
    EXPECT_EQ(seen.method, c.want_method);
    EXPECT_EQ(seen.body, c.want_body);
    EXPECT_EQ(seen.Header("Authorization"), "Basic same-origin");
  }
}

// The peer answers 307 towards the second address, which answers 302 back. Leaving the origin
// strips all four credential headers, and they stay stripped on the way home because the client
// keeps its stripped copy for the rest of the exchange.
TEST_F(ClientTest, DropsCredentialsOnAnotherOrigin) {
  HttpPeer other(HttpPeerOptions{.address = "127.0.0.2"});
  ASSERT_TRUE(other.Start()) << "second loopback peer on 127.0.0.2 did not start";
  other.Enqueue({.status = 302, .headers = {{"Location", peer_.URL() + "/back"}}});
  peer_.Enqueue({.status = 307, .headers = {{"Location", other.URL() + "/away"}}});
  peer_.Enqueue({.status = 200});
  Request r = request("POST", "/start", "b");
  r.headers = {{"Authorization", "Basic c2VjcmV0"}, {"Cookie", "s=1"}, {"client_id", "id"},
               {"client_secret", "shh"}, {"X-Kept", "yes"}};
  ASSERT_TRUE(client_.Send(r));

  ASSERT_EQ(other.Requests().size(), 1u);
  auto away = other.Requests()[0];
  // The 307 kept POST and its one-byte body, hence Content-Length 1.
  EXPECT_EQ(sent(away), (HttpHeaders{{"X-Kept", "yes"}, {"Content-Length", "1"}}));
  auto back = peer_.Requests().back();
  EXPECT_EQ(back.target, "/back");
  // The 302 turned the POST into a GET without body, so only X-Kept remains.
  EXPECT_EQ(sent(back), (HttpHeaders{{"X-Kept", "yes"}})) << "once dropped, gone for good";
}

// /hop/N redirects to /hop/N-1 until N is 0, so /hop/10 needs ten redirects, the default
// max_redirects, and /hop/11 one more than it.
TEST_F(ClientTest, StopsAfterTenRedirects) {
  peer_.Route("GET", "/hop/*", [](const test_support::PeerRequest& r) {
    // substr(5) drops the five characters of "/hop/", leaving the number.
    int n = std::stoi(std::string(r.Path().substr(5)));
    if (n == 0) return PeerResponse{.status = 200, .body = "arrived"};
    return PeerResponse{.status = 302,
                        .headers = {{"Location", "/hop/" + std::to_string(n - 1)}}};
  });
  auto ten = client_.Send(request("GET", "/hop/10"));
  ASSERT_TRUE(ten) << ten.error().Text();
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = client_.Send(request("GET", "/hop/11"));
  ASSERT_FALSE(eleven);
  EXPECT_TRUE(eleven.error().Is(ErrorTooManyRedirects)) << eleven.error().Text();
}

// The scheme is checked before every hop, so a redirect to file: fails the same way as a request
// built for file:, ftp: or gopher:, which NewRequest accepts.
TEST_F(ClientTest, SpeaksHttpAndHttpsOnly) {
  peer_.Enqueue({.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  auto redirected = client_.Send(request("GET", "/to-file"));
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().Is(ErrorUnsupportedScheme)) << redirected.error().Text();

  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    auto r = NewRequest("GET", url);
    ASSERT_TRUE(r);
    auto answer = client_.Send(*r);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().Is(ErrorUnsupportedScheme)) << answer.error().Text();
  }
}

// With a 300 ms bound, a 2 s answer times out. /a and /b take 200 ms each, 400 ms together, so the
// second hop starts with about 100 ms left and fails. The default client has no bound and waits
// out /late's 400 ms.
TEST_F(ClientTest, TimeOutCoversTheWholeExchange) {
  // Routes, not the queue: an answer a timed-out request never took must not reach the next.
  auto answer = [](PeerResponse r) { return [r](const test_support::PeerRequest&) { return r; }; };
  peer_.Route("GET", "/slow", answer({.status = 200, .delay = 2s}));
  peer_.Route("GET", "/a", answer({.status = 302, .headers = {{"Location", "/b"}}, .delay = 200ms}));
  peer_.Route("GET", "/b", answer({.status = 200, .delay = 200ms}));
  peer_.Route("GET", "/late", answer({.status = 200, .body = "late", .delay = 400ms}));

  Client bounded(ClientOptions{.timeout = 300ms});
  EXPECT_FALSE(bounded.Send(request("GET", "/slow")));
  // One request only: the timed-out exchange was not sent again.
  EXPECT_EQ(peer_.Requests().size(), 1u);
  // Each hop alone fits the bound; together they do not.
  EXPECT_FALSE(bounded.Send(request("GET", "/a")));

  auto unbounded = client_.Send(request("GET", "/late"));
  ASSERT_TRUE(unbounded) << unbounded.error().Text();
  EXPECT_EQ(unbounded->body, "late");
}

// A listener whose queue of connections is full lets no handshake complete: the connect
// time-out, not the overall one, ends the exchange.
TEST(Client, ConnectTimeOutBoundsTheHandshake) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof addr;
  // Reads back the port the kernel chose, as bind was given port 0.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // Fill the queue (a backlog of 0 holds one) so that later handshakes get no answer.
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, so connect returns at once instead of waiting on a queue that may never
    // answer; its result is ignored.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(c);
  }
  auto r = NewRequest("GET", fmt::format("http://127.0.0.1:{}/", ntohs(addr.sin_port)));
  ASSERT_TRUE(r);
  // A 60 s overall bound against a 200 ms connect bound, so the duration libcurl reports shows
  // which one fired.
  auto answer = Client(ClientOptions{.timeout = 60s, .connect_timeout = 200ms}).Send(*r);
  ASSERT_FALSE(answer);
  // libcurl names the time the handshake took ("Connection timeout after 200 ms", or "Failed
  // to connect ... after 202 ms: Timeout was reached"): the connect bound's, not the overall
  // one's.
  const std::string text = answer.error().Text();
  const auto after = text.find(" after ");
  ASSERT_NE(after, std::string::npos) << text;
  // Seven is the length of " after "; stol reads the milliseconds that follow, and anything under
  // 60000 means the connect bound ended it.
  EXPECT_LT(std::stol(text.substr(after + 7)), 60000) << text;
  for (int c : fillers) ::close(c);
  ::close(fd);
}

// Binds to get a free port and closes it, so the connect is refused; Send must report this as an
// error, not as an answer.
TEST(Client, RefusedConnectionIsNoAnswer) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);  // nothing listens there any more
  auto r = NewRequest("GET", fmt::format("http://127.0.0.1:{}/", ntohs(addr.sin_port)));
  ASSERT_TRUE(r);
  EXPECT_FALSE(Client().Send(*r));
}

// The peer's certificate is not among the system's, so the default client fails and the peer
// records no request; the same certificate trusted through ca_file then succeeds.
TEST(Client, VerifiesTls) {
  HttpPeer tls(HttpPeerOptions{.tls = true});
  ASSERT_TRUE(tls.Start()) << "TLS loopback peer did not start";
  tls.SetDefault({.status = 200, .body = "secure"});
  auto r = NewRequest("GET", tls.URL() + "/x");
  ASSERT_TRUE(r);

  auto untrusted = Client().Send(*r);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(tls.Requests().empty());

  // The same peer with its certificate trusted: the failure above was the verification.
  std::string ca = ::testing::TempDir() + "/peer-ca.pem";
  // The temporary stream is flushed and closed at the end of this statement, before the client
  // reads the file.
  std::ofstream(ca) << tls.CertificatePem();
  auto trusted = Client(ClientOptions{.ca_file = ca}).Send(*r);
  std::remove(ca.c_str());
  ASSERT_TRUE(trusted) << trusted.error().Text();
  EXPECT_EQ(trusted->body, "secure");
}

}  // namespace
}  // namespace base::http
