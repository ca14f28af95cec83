#include "vellord/quarn/alarm_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_peer.h"
#include "tests/support/log_capture.h"

namespace vellord::quarn {
namespace {

using namespace std::chrono_literals;
using test_support::HttpPeer;
using test_support::JsonResponse;
using test_support::PeerResponse;

constexpr const char* kUser = "quarn_iotd";
constexpr const char* kPassword = "0123456789abcdef0123456789abcdef";
constexpr const char* kAuthorization =
    "Basic cXVhcm5faW90ZDowMTIzNDU2Nzg5YWJjZGVmMDEyMzQ1Njc4OWFiY2RlZg==";

WorkflowTime At(std::string_view text) {
  auto t = WorkflowTime::Parse(text);
  EXPECT_TRUE(t) << t.error().Text();
  return t.value_or(WorkflowTime());
}

Workflow Sample() {
  auto w = ReadWorkflow(
      R"({"triggeredOn":"2021-03-04T06:06:07+01:00","device":{"id":7,"label":"Gate","type":3},)"
      R"("nodes":[{"id":1,"label":"door","alarmState":true,"number":2,"type":"contact",)"
      R"("alarms":[{"state":"OPEN","time":"2021-03-04T05:06:07Z","category":"c"}]}]})");
  EXPECT_TRUE(w) << w.error().Text();
  return w.value_or(Workflow());
}

class QuarnAlarmServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.Start()); }

  QuarnAlarmService Service(std::string suffix = "",
                            base::http::ClientOptions options = AlarmServiceClientOptions()) {
    return QuarnAlarmService(peer_.URL() + suffix, kUser, kPassword, options);
  }

  test_support::LogCapture log_;
  HttpPeer peer_;
};

TEST_F(QuarnAlarmServiceTest, CreatePostsTheWorkflowWithTheFourHeaders) {
  peer_.Enqueue(JsonResponse(200, R"({"rc":200})"));
  peer_.Enqueue(JsonResponse(200, R"({"rc":200})"));
  const Workflow workflow = Sample();
  ASSERT_TRUE(Service().Create(workflow));
  ASSERT_TRUE(Service("/").Create(workflow));

  auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/quarnservice/iot/handle/alarm");
  EXPECT_EQ(requests[0].body, WriteWorkflow(workflow));
  EXPECT_EQ(requests[0].Header("Authorization"), kAuthorization);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");
  EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
  // The base URL is joined as it is.
  EXPECT_EQ(requests[1].target, "//quarnservice/iot/handle/alarm");
}

TEST_F(QuarnAlarmServiceTest, CreateSucceedsOnAnyEnvelopeAndFailsOtherwise) {
  struct Case {
    std::string name;
    PeerResponse answer;
    std::string error;  // the start of the error; empty: success
  } cases[] = {
      {"envelope", JsonResponse(200, R"({"rc":200,"rm":"ok","src":"x","result":{}})"), ""},
      {"error status with an envelope", JsonResponse(500, R"({"rc":500})"), ""},
      {"null", JsonResponse(200, "null"), ""},
      {"upper-case key", JsonResponse(200, R"({"RC":7})"), ""},
      {"empty body", {.status = 200}, "could not parse unmarshal body response: "},
      {"array", JsonResponse(200, "[1]"), "could not parse unmarshal body response: "},
      {"number", JsonResponse(200, "5"), "could not parse unmarshal body response: "},
      {"HTML",
       {.status = 502, .body = "<html>bad gateway</html>"},
       "could not parse unmarshal body response: "},
      {"text for rc", JsonResponse(200, R"({"RC":"x"})"),
       "could not parse unmarshal body response: "},
      {"fraction for rc", JsonResponse(200, R"({"rc":200.5})"),
       "could not parse unmarshal body response: "},
      {"body cut short",
       {.status = 200,
        .body = R"({"rc":200,"rm":"a long message"})",
        .drop = test_support::PeerDrop::kInBody},
       "could not parse body response: "},
  };
  QuarnAlarmService service = Service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    peer_.Enqueue(c.answer);
    auto created = service.Create(Sample());
    if (c.error.empty()) {
      EXPECT_TRUE(created) << created.error().Text();
      continue;
    }
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().Text().starts_with(c.error)) << created.error().Text();
    const std::string record = c.error.starts_with("could not parse body")
                                   ? "Could not read response from Quarn. ["
                                   : "Could not unmarshal Quarn generic result frame. [";
    bool found = false;
    for (const auto& r : log_.Records()) {
      if (r.value("message", "").starts_with(record)) {
        found = true;
        EXPECT_EQ(r.value("module", ""), "quarn-alarm");
        EXPECT_EQ(r.value("level", ""), "error");
      }
    }
    EXPECT_TRUE(found) << log_.AllText();
  }
}

TEST_F(QuarnAlarmServiceTest, NoAnswerIsATransportFailure) {
  peer_.Route("POST", "/quarnservice/iot/handle/alarm",
              [](const test_support::PeerRequest&) { return PeerResponse{.delay = 2s}; });
  auto slow = Service("", base::http::ClientOptions{.timeout = 200ms}).Create(Sample());
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Text().starts_with("could not perform alarm request: "));

  const std::string url = peer_.URL();
  peer_.Stop();
  auto refused = QuarnAlarmService(url, kUser, kPassword).Create(Sample());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("could not perform alarm request: "))
      << refused.error().Text();
  auto checked =
      QuarnAlarmService(url, kUser, kPassword).CheckLockInUse("L1", At("2021-03-04T05:06:07Z"));
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().Text().starts_with("could not perform alarm request: "));

  size_t records = 0;
  for (const auto& r : log_.Records()) {
    const std::string m = r.value("message", "");
    if (m.starts_with("Could not create alarm on Quarn. [") ||
        m.starts_with("Could not check lock in use on Quarn. [")) {
      EXPECT_EQ(r.value("module", ""), "quarn-alarm");
      ++records;
    }
  }
  EXPECT_EQ(records, 3u) << log_.AllText();
}

TEST_F(QuarnAlarmServiceTest, CheckLockInUseReadsOnlyABooleanResult) {
  struct Case {
    std::string name;
    PeerResponse answer;
    bool error;
    bool inUse;
  } cases[] = {
      {"true", JsonResponse(200, R"({"result":true})"), false, true},
      {"false", JsonResponse(200, R"({"rc":500,"result":false})"), false, false},
      {"a text", JsonResponse(200, R"({"result":"true"})"), false, false},
      {"a number", JsonResponse(200, R"({"result":1})"), false, false},
      {"an object", JsonResponse(200, R"({"result":{"inUse":true}})"), false, false},
      {"missing", JsonResponse(200, R"({"rc":200})"), true, false},
      {"null", JsonResponse(200, R"({"result":null})"), true, false},
      {"HTML", {.status = 200, .body = "<html></html>"}, true, false},
  };
  QuarnAlarmService service = Service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Enqueue(c.answer);
    auto inUse = service.CheckLockInUse("L1", At("2021-03-04T05:06:07Z"));
    if (c.error) {
      EXPECT_FALSE(inUse);
      continue;
    }
    ASSERT_TRUE(inUse) << inUse.error().Text();
    EXPECT_EQ(*inUse, c.inUse);
  }
  peer_.Enqueue(JsonResponse(200, R"({"rc":200})"));
  auto missing = service.CheckLockInUse("L1", At("2021-03-04T05:06:07Z"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "lock check answer has no result");
}

TEST_F(QuarnAlarmServiceTest, CheckLockInUseEscapesTheQueryAndCutsTheFraction) {
  struct Case {
    std::string lock, time, query;
  } cases[] = {
      {"L&1 x", "2021-03-04T06:06:07.900+01:00",
       "accessPointId=L%261+x&triggeredOn=2021-03-04T06%3A06%3A07%2B01%3A00"},
      {"a=b+c", "2021-03-04T05:06:07.5Z",
       "accessPointId=a%3Db%2Bc&triggeredOn=2021-03-04T05%3A06%3A07Z"},
      {"\xc3\xa9", "2021-03-04T05:06:07+00:00",
       "accessPointId=%C3%A9&triggeredOn=2021-03-04T05%3A06%3A07Z"},
  };
  QuarnAlarmService service = Service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    peer_.Enqueue(JsonResponse(200, R"({"result":true})"));
    ASSERT_TRUE(service.CheckLockInUse(c.lock, At(c.time)));
    auto last = peer_.Requests().back();
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.target, "/quarnservice/iot/check/lock/in/use?" + c.query);
    EXPECT_EQ(last.Header("Authorization"), kAuthorization);
    EXPECT_EQ(last.Header("Content-Type"), "application/json");
    EXPECT_EQ(last.Header("Accept"), "application/json");
    EXPECT_EQ(last.Header("Cache-Control"), "no-cache");
  }
}

TEST_F(QuarnAlarmServiceTest, RecordsShowNeitherPasswordNorCredential) {
  peer_.Enqueue(JsonResponse(200, "{}"));
  peer_.Enqueue({.status = 200, .body = "not json"});
  // A base URL with an account in it: the debug record masks its password.
  const std::string url = "http://ops:url-secret@127.0.0.1:" + std::to_string(peer_.Port());
  QuarnAlarmService service(url, kUser, kPassword);
  ASSERT_TRUE(service.Create(Sample()));
  EXPECT_FALSE(service.Create(Sample()));

  auto posts = log_.WithMessage("Post [" + WriteWorkflow(Sample()) +
                                "] @ http://ops:xxxxx@127.0.0.1:" + std::to_string(peer_.Port()) +
                                "/quarnservice/iot/handle/alarm");
  ASSERT_EQ(posts.size(), 2u) << log_.AllText();
  EXPECT_EQ(posts[0].value("module", ""), "http");
  EXPECT_EQ(posts[0].value("level", ""), "debug");
  const std::string all = log_.AllText();
  EXPECT_EQ(all.find(kPassword), std::string::npos);
  EXPECT_EQ(all.find("url-secret"), std::string::npos);
  EXPECT_EQ(all.find("Basic "), std::string::npos);
}

TEST_F(QuarnAlarmServiceTest, ManyThreadsAtOnce) {
  HttpPeer busy(test_support::HttpPeerOptions{.concurrent_handlers = true});
  ASSERT_TRUE(busy.Start());
  busy.SetDefault(JsonResponse(200, R"({"rc":200})"));
  QuarnAlarmService service(busy.URL(), kUser, kPassword);
  const Workflow workflow = Sample();
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) failed += service.Create(workflow) ? 0 : 1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(busy.Requests().size(), 1000u);
}

}  // namespace
}  // namespace vellord::quarn
