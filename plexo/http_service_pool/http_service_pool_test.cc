#include "plexo/http_service_pool/http_service_pool.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/pool_fixture_for_test.h"
#include "plexo/http_service_pool/quarn_form_authentication.h"

namespace plexo {
namespace {

using namespace std::chrono_literals;
using testing::PoolTest;
using testing::SentHeaders;
using test_support::HttpHeaders;
using test_support::HttpPeer;
using test_support::HttpPeerOptions;
using test_support::PeerDrop;
using test_support::PeerRequest;
using test_support::PeerResponse;

TEST_F(PoolTest, ShapesRequestsOnTheWire) {
  // A form provider whose login finds no cookie: its Cookie header goes out empty.
  peer_.Route("POST", "/quarnservice/login", [](const PeerRequest&) { return PeerResponse{}; });
  peer_.SetDefault({.status = 200});
  const std::string basic = BasicCredential("ops", "s3cret-pw");
  struct Case {
    std::string name;
    std::shared_ptr<ILoginProvider> provider;
    std::string url_suffix;
    std::string path;
    HeaderMap headers;
    std::string want_target;
    HttpHeaders want;
  } cases[] = {
      {"defaults", nullptr, "", "/a?b=1", {}, "/a?b=1",
       {{"Content-Type", "application/json"}, {"Accept", "application/json"}}},
      {"empty Content-Type counts as none", nullptr, "", "/a", {{"Content-Type", ""}}, "/a",
       {{"Content-Type", ""}, {"Content-Type", "application/json"},
        {"Accept", "application/json"}}},
      {"own Content-Type stays alone", nullptr, "", "/a",
       {{"Content-Type", "application/x-www-form-urlencoded"}}, "/a",
       {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}}},
      {"own Accept stays alone", nullptr, "", "/a", {{"Accept", "application/octet-stream"}},
       "/a", {{"Accept", "application/octet-stream"}, {"Content-Type", "application/json"}}},
      {"both slashes kept", nullptr, "/", "/x", {}, "//x",
       {{"Content-Type", "application/json"}, {"Accept", "application/json"}}},
      {"OAuth headers last, in order, empty ones kept",
       std::make_shared<OAuthAuthentication>("", "secret"), "", "/a", {{"X-Trace", "1"}}, "/a",
       {{"X-Trace", "1"}, {"Content-Type", "application/json"}, {"Accept", "application/json"},
        {"client_id", ""}, {"client_secret", "secret"}, {"Authorization", basic}}},
      {"failed form login sends an empty Cookie",
       std::make_shared<QuarnFormAuthentication>(peer_.URL()), "", "/a", {}, "/a",
       {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Cookie", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = pool({.provider = c.provider, .url = peer_.URL() + c.url_suffix});
    auto reply = p->Get(c.path, c.headers);
    ASSERT_EQ(reply->Code(), 200);
    PeerRequest seen = peer_.Requests().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, c.want_target);
    EXPECT_EQ(SentHeaders(seen), c.want);
    EXPECT_EQ(seen.body, std::nullopt);
  }
}

TEST_F(PoolTest, SendsAndPrintsBodiesPerAttempt) {
  peer_.SetDefault({.status = 200});
  struct Case {
    std::string name;
    std::function<Reply(HttpServicePool&)> call;
    std::string want_method;
    std::optional<std::string> want_body;
    std::string want_print;
  } cases[] = {
      {"POST absent", [](HttpServicePool& p) { return p.Post("/p", std::nullopt); }, "POST",
       std::nullopt, ""},
      {"POST empty", [](HttpServicePool& p) { return p.Post("/p", ""); }, "POST", "", "\n"},
      {"PUT", [](HttpServicePool& p) { return p.Put("/p", "{\"put\":1}"); }, "PUT",
       "{\"put\":1}", "{\"put\":1}\n"},
      {"PATCH", [](HttpServicePool& p) { return p.Patch("/p", "{}"); }, "PATCH", "{}", "{}\n"},
      {"GET", [](HttpServicePool& p) { return p.Get("/p"); }, "GET", std::nullopt, ""},
      {"DELETE", [](HttpServicePool& p) { return p.Delete("/p"); }, "DELETE", std::nullopt, ""},
  };
  auto p = pool({.debugBody = true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    auto reply = c.call(*p);
    std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(reply->Code(), 200);
    EXPECT_EQ(peer_.Requests().back().method, c.want_method);
    EXPECT_EQ(peer_.Requests().back().body, c.want_body);
    EXPECT_EQ(printed, c.want_print);
  }

  // Built anew per attempt: three attempts print three times.
  peer_.Enqueue({.status = 401});
  peer_.Enqueue({.status = 401});
  auto again = pool({.provider = std::make_shared<BasicAuthentication>(), .debugBody = true});
  ::testing::internal::CaptureStdout();
  auto reply = again->Post("/p", "body");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "body\nbody\nbody\n");
  EXPECT_EQ(reply->Code(), 200);

  auto quiet = pool({.debugBody = false});
  ::testing::internal::CaptureStdout();
  (void)quiet->Post("/p", "body");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(PoolTest, MapsStatusesToReplies) {
  struct Case {
    int status;
    bool web_response;
  } cases[] = {{200, true},  {201, true},   {210, true},   {404, true},  {401, true},
               {211, false}, {302, false},  {400, false},  {403, false}, {500, false}};
  auto p = pool();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::size_t before = peer_.Requests().size();
    peer_.Enqueue({.status = c.status,
                   .headers = {{"X-Status", std::to_string(c.status)}, {"Set-Cookie", "a"},
                               {"Set-Cookie", "b"}},
                   .body = "body " + std::to_string(c.status)});
    Reply reply = p->Get("/r");
    EXPECT_EQ(peer_.Requests().size(), before + 1) << "one request, no provider to retry with";
    EXPECT_EQ(reply->Code(), c.status);
    EXPECT_EQ(reply->Body(), "body " + std::to_string(c.status));
    ASSERT_TRUE(reply->Header());
    EXPECT_EQ(reply->Header()->First("x-status"), std::to_string(c.status));
    EXPECT_EQ(reply->Header()->Values("Set-Cookie"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dynamic_cast<WebResponse*>(reply.get()) != nullptr, c.web_response);
    EXPECT_EQ(dynamic_cast<ServiceError*>(reply.get()) != nullptr, !c.web_response);
  }
  std::string url = peer_.URL() + "/r";
  auto not_found = logs_.WithMessage("1 - Resource @ [" + url + "] not found");
  ASSERT_EQ(not_found.size(), 1u);
  EXPECT_EQ(not_found[0]["level"], "debug");
  EXPECT_FALSE(not_found[0].contains("http-worker-id"));
  EXPECT_EQ(logs_.WithMessage("Response to [" + url + "] NOT successful. Response body [body 500]")
                .size(),
            1u);
}

// A port that refuses connections: bound once, noted, closed.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(PoolTest, UnbuildableRequestsGet513WithoutSending) {
  auto bad_port = pool({.url = "http://127.0.0.1:99999"});
  Reply put = bad_port->PutWithRetries("/x", "data", {}, 3);
  EXPECT_EQ(put->Code(), 513);
  EXPECT_EQ(put->Body(), "");
  EXPECT_EQ(put->Header(), std::nullopt);
  EXPECT_EQ(dynamic_cast<ServiceError&>(*put).Text(), "Exception (513) Body: ");

  auto p = pool();
  Reply split = p->Get("/x", {{"X-Note", "a\r\nX-Injected: secret-value"}});
  EXPECT_EQ(split->Code(), 513);
  EXPECT_TRUE(peer_.Requests().empty());

  auto records = logs_.Records();
  auto message_starts = [&](std::string_view prefix) {
    std::vector<nlohmann::json> out;
    for (auto& r : records) {
      if (r["message"].get<std::string>().starts_with(prefix)) out.push_back(r);
    }
    return out;
  };
  auto put_record = message_starts("Could not create PUT request. [invalid URL");
  ASSERT_EQ(put_record.size(), 1u) << logs_.AllText();
  EXPECT_EQ(put_record[0]["level"], "error");
  EXPECT_EQ(put_record[0]["http-worker-id"], 1);
  EXPECT_EQ(message_starts("Could not create GET request. [invalid value of header").size(), 1u);
  EXPECT_EQ(logs_.AllText().find("secret-value"), std::string::npos);
}

TEST_F(PoolTest, NoAnswerGets514AfterOneTry) {
  HttpPeer tls(HttpPeerOptions{.tls = true});
  ASSERT_TRUE(tls.Start()) << "the TLS loopback peer did not start";
  peer_.Route("GET", "/hop/*", [](const PeerRequest& r) {
    return PeerResponse{.status = 302, .headers = {{"Location", std::string(r.target) + "/x"}}};
  });
  struct Case {
    std::string name;
    std::string url;
    std::chrono::milliseconds timeout;
    std::string path;
    std::optional<PeerResponse> script;
  } cases[] = {
      {"refused", fmt::format("http://127.0.0.1:{}", closedPort()), 0ms, "/x", std::nullopt},
      {"time-out", "", 300ms, "/slow", PeerResponse{.status = 200, .delay = 2s}},
      {"eleven redirects", "", 0ms, "/hop/", std::nullopt},
      {"self-signed TLS", tls.URL(), 0ms, "/x", std::nullopt},
      {"closed without answer", "", 0ms, "/x", PeerResponse{.drop = PeerDrop::kBeforeAnswer}},
      {"not HTTP", "", 0ms, "/x", PeerResponse{.drop = PeerDrop::kInHead}},
      {"other scheme", "ftp://127.0.0.1", 0ms, "/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = peer_.Requests().size();
    if (c.script) peer_.Enqueue(*c.script);
    auto p = pool({.provider = std::make_shared<BasicAuthentication>(), .timeout = c.timeout,
                   .url = c.url});
    Reply reply = p->GetWithRetries(c.path, {}, 3);
    EXPECT_EQ(reply->Code(), 514);
    EXPECT_EQ(reply->Body(), "");
    EXPECT_EQ(reply->Header(), std::nullopt);
    EXPECT_EQ(dynamic_cast<ServiceError&>(*reply).Text(), "Exception (514) Body: ");
    std::size_t sent = peer_.Requests().size() - before;
    if (c.name == "eleven redirects") {
      EXPECT_EQ(sent, 11u);
    } else if (c.script) {
      EXPECT_EQ(sent, 1u) << "not tried again";
    }
  }
  EXPECT_TRUE(tls.Requests().empty());
  std::size_t refused = 0;
  for (auto& r : logs_.Records()) {
    std::string m = r["message"];
    if (!m.starts_with("Could not 'do' request @ [get]. [")) continue;
    ++refused;
    EXPECT_EQ(r["level"], "error");
    EXPECT_EQ(r["module"], "http-service-pool");
    EXPECT_EQ(r["http-worker-id"], 1);
  }
  EXPECT_EQ(refused, std::size(cases));
}

TEST_F(PoolTest, AnswerOverTheBodyCapGets514AndTheWorkerGoesOn) {
  auto p = pool({.provider = std::make_shared<BasicAuthentication>(), .maxBody = 1024});
  peer_.Enqueue({.status = 200, .body = std::string(1 << 20, 'x'), .content_length = false});
  Reply big = p->GetWithRetries("/endless", {}, 3);
  EXPECT_EQ(big->Code(), 514);
  EXPECT_EQ(peer_.Requests().size(), 1u) << "not tried again";
  bool logged = false;
  for (auto& r : logs_.Records()) {
    logged |= r["message"] == "Could not 'do' request @ [get]. [answer body larger than 1024 bytes]";
  }
  EXPECT_TRUE(logged);

  peer_.Enqueue({.status = 200, .body = "fine"});
  Reply next = p->Get("/next");
  EXPECT_EQ(next->Code(), 200);
  EXPECT_EQ(next->Body(), "fine");
}

TEST_F(PoolTest, RedirectsDropCredentialsOnAnotherOrigin) {
  HttpPeer other(HttpPeerOptions{.address = "127.0.0.2"});
  ASSERT_TRUE(other.Start()) << "the second loopback peer on 127.0.0.2 did not start";
  peer_.Enqueue({.status = 302, .headers = {{"Location", "/same"}}});
  peer_.Enqueue({.status = 307, .headers = {{"Location", other.URL() + "/away"}}});
  other.SetDefault({.status = 200, .body = "away"});
  auto p = pool({.provider = std::make_shared<OAuthAuthentication>("id", "secret")});

  Reply reply = p->Post("/start", "{\"n\":1}");
  EXPECT_EQ(reply->Code(), 200);
  EXPECT_EQ(reply->Body(), "away");
  auto same = peer_.Requests().back();
  EXPECT_EQ(same.method, "GET");
  EXPECT_EQ(same.body, std::nullopt);
  EXPECT_EQ(same.Header("client_id"), "id");
  ASSERT_EQ(other.Requests().size(), 1u);
  auto away = other.Requests()[0];
  EXPECT_EQ(away.method, "GET");
  EXPECT_EQ(SentHeaders(away),
            (HttpHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}}));

  peer_.Enqueue({.status = 307, .headers = {{"Location", "/kept"}}});
  peer_.Enqueue({.status = 200});
  EXPECT_EQ(p->Patch("/start", "{\"n\":2}")->Code(), 200);
  EXPECT_EQ(peer_.Requests().back().method, "PATCH");
  EXPECT_EQ(peer_.Requests().back().body, "{\"n\":2}");
}

TEST_F(PoolTest, LogRecordsCarryModuleWorkerFieldAndNoSecrets) {
  for (std::string field : {"http-worker-id", "ukzWorkerID"}) {
    SCOPED_TRACE(field);
    logs_.Clear();
    peer_.Enqueue({.status = 401, .body = "denied"});
    peer_.Enqueue({.status = 200});
    std::string url = fmt::format("http://ops:url-secret@127.0.0.1:{}", peer_.Port());
    auto provider = std::make_shared<BasicAuthentication>();
    auto p = pool({.provider = provider, .url = url, .workerField = field});
    EXPECT_EQ(p->Get("/who")->Code(), 200);
    p.reset();  // joins the workers, so every record is written

    auto records = logs_.Records();
    for (auto& r : records) EXPECT_EQ(r["module"], "http-service-pool") << r.dump();
    auto with_field = [&](const std::string& message, bool want) {
      auto found = logs_.WithMessage(message);
      ASSERT_FALSE(found.empty()) << message;
      for (auto& r : found) EXPECT_EQ(r.contains(field), want) << r.dump();
      if (want) {
        EXPECT_TRUE(found[0][field].is_number_integer());
      }
    };
    with_field("Starting HTTP pool worker [1]", false);
    with_field("1 - Login required for this pool. Attempting now.", false);
    with_field(fmt::format(
                   "Unauthorized response received. Invalidating loginProvider if present. "
                   "[http://ops:xxxxx@127.0.0.1:{}/who] - Response body [denied]",
                   peer_.Port()),
               true);
    bool running = false;
    for (auto& r : records) {
      std::string m = r["message"];
      if (m.starts_with("Running worker 1 0x")) running = r.contains(field);
    }
    EXPECT_TRUE(running);
    std::string all = logs_.AllText();
    for (std::string secret : {std::string("s3cret-pw"), std::string("url-secret"),
                               BasicCredential("ops", "s3cret-pw").substr(6)}) {
      EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
  }
}

TEST(PoolCreate, KeepsMaxAndRunsAtLeastOneWorker) {
  test_support::LogCapture logs;
  struct Case {
    int max;
    int workers;
  } cases[] = {{0, 1}, {-4, 1}, {1, 1}, {3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    auto p = CreateHttpServicePool("http://127.0.0.1:1", "u", "p", c.max, 0ms, nullptr, false);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)->Settings.Max, c.max);
    EXPECT_EQ((*p)->Workers(), c.workers);
    EXPECT_EQ((*p)->QueueCapacity(), 4u * c.workers);
  }
  for (int w = 1; w <= 3; ++w) {
    EXPECT_FALSE(logs.WithMessage(fmt::format("Starting HTTP pool worker [{}]", w)).empty());
  }
  EXPECT_TRUE(logs.WithMessage("Starting HTTP pool worker [4]").empty());
}

}  // namespace
}  // namespace plexo
