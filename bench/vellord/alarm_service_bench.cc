// AlarmService: QuarnAlarmService::Create from one and from three threads, and the same POST
// (body and headers) sent by a bare libcurl handle in a loop, on a loopback peer that answers
// every request at once with a small envelope, one connection per client thread.

#include "bench/vellord/alarm_service_bench.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "base/http/basic_credential.h"
#include "tests/support/http_peer.h"
#include "vellord/quarn/alarm_service.h"

namespace vellord_bench {
namespace {

using vellord::quarn::QuarnAlarmService;
using vellord::quarn::Workflow;

// State shared by both benchmarks. RegisterAlarmServiceBenchmarks creates it before any benchmark
// runs, and TearDownAlarmServiceBenchmarks destroys it. The peer is built with concurrent_handlers
// set because the three-thread create case posts from three connections at once.
struct Platform {
  test_support::HttpPeer peer{test_support::HttpPeerOptions{.concurrent_handlers = true}};
  std::unique_ptr<QuarnAlarmService> service;
  Workflow workflow;
  std::string body;
};
// Stays null until registration. Both benchmarks dereference it without a check, so they may only
// run after RegisterAlarmServiceBenchmarks has returned true.
Platform* platform = nullptr;

// Builds one device with five door nodes, each holding one alarm: ids 500000 to 500004, labels
// "Door 0" to "Door 4", numbers 1 to 5. If ReadWorkflow rejects the text, an empty Workflow is
// used instead.
Workflow typicalWorkflow() {
  std::string text =
      R"({"triggeredOn":"2021-03-04T06:06:07+01:00","device":{"id":81234,"label":"Main gate",)"
      R"("type":12,"revision":3},"nodes":[)";
  for (int n = 0; n < 5; ++n) {
    if (n > 0) text += ',';
    // The doubled braces are fmt's escape for literal braces in the JSON.
    text += fmt::format(
        R"({{"id":{},"label":"Door {}","alarmState":true,"nextAlarmState":false,"number":{},)"
        R"("type":"door","alarms":[{{"state":"ALARM","time":"2021-03-04T06:06:07+01:00",)"
        R"("category":"door"}}]}})",
        500000 + n, n, n + 1);
  }
  text += "]}";
  return vellord::quarn::ReadWorkflow(text).value_or(Workflow());
}

// Each iteration posts the same stored workflow through the client. Under Threads(3), the three
// threads share one QuarnAlarmService.
void create(benchmark::State& state) {
  for (auto _ : state) {
    // The first failed post ends this thread's run with the error text, so a broken peer shows up
    // as a skipped benchmark rather than as a rate.
    if (auto s = platform->service->Create(platform->workflow); !s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The baseline: one handle kept across the loop, the same URL, headers and body.
void bare(benchmark::State& state) {
  // The handle is reused across iterations, so libcurl can keep its connection and the baseline
  // pays no per-request setup.
  CURL* h = curl_easy_init();
  const std::string url = platform->peer.URL() + "/quarnservice/iot/handle/alarm";
  const std::string authorization =
      "Authorization: " + base::http::BasicCredential("quarn_iotd", "bench-password");
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, authorization.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  std::string answer;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // CURLOPT_POSTFIELDS does not copy the body. This works because platform->body lives in Platform
  // until teardown.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, platform->body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(platform->body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  // The unary plus turns the captureless lambda into the plain function pointer that
  // curl_easy_setopt's varargs expect.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        // Returning size * n tells libcurl every byte was taken; any other count would abort the
        // transfer.
        return size * n;
      });
  for (auto _ : state) {
    // Cleared each round, so answer holds only the latest reply.
    answer.clear();
    if (curl_easy_perform(h) != CURLE_OK) {
      state.SkipWithError("bare request failed");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
  // The header list is freed only after the loop, because the handle uses it on every perform.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

}  // namespace

// The benchmark names must match what the library builds from the registration, including the
// /real_time and /threads:N suffixes.
const Ratio kAlarmServiceRatios[2] = {
    {"create 1 thread / bare libcurl", "AlarmService/create/real_time/threads:1",
     "AlarmService/bare/real_time", Metric::kRate, 0.7, false},
    {"create 3 threads / 1 thread", "AlarmService/create/real_time/threads:3",
     "AlarmService/create/real_time/threads:1", Metric::kRate, 2.0, false},
};

bool RegisterAlarmServiceBenchmarks() {
  platform = new Platform();
  if (auto s = platform->peer.Start(); !s) {
    fmt::print(stderr, "vellord_bench: the loopback peer did not start: {}\n", s.error().Text());
    return false;
  }
  // Every request gets this small envelope with status 200.
  platform->peer.SetDefault(test_support::JsonResponse(200, R"({"rc":200,"rm":"","src":""})"));
  platform->service =
      std::make_unique<QuarnAlarmService>(platform->peer.URL(), "quarn_iotd", "bench-password");
  platform->workflow = typicalWorkflow();
  // The bare loop posts the bytes written from the same workflow that create sends.
  platform->body = vellord::quarn::WriteWorkflow(platform->workflow);
  // Threads(1) and Threads(3) register two separate runs of create.
  benchmark::RegisterBenchmark("AlarmService/create", create)
      ->Threads(1)
      ->Threads(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("AlarmService/bare", bare)->UseRealTime();
  fmt::print("AlarmService: a workflow of {} bytes posted to a loopback peer\n",
             platform->body.size());
  return true;
}

void TearDownAlarmServiceBenchmarks() {
  delete platform;
  platform = nullptr;
}

}  // namespace vellord_bench
