// tessard's platform IoT client over a pool of 2 workers (as tessard runs it) against raw
// libcurl: GetDeviceProfile and SendDeviceUpdate round trips per second from 1 and 4
// calling threads, to the platform peer in-process on loopback (Basic account checked,
// answers at once). The baseline sends the same request to the same peer from as many
// threads, each with its own reused handle, at most 2 in flight. Per client benchmark,
// vs_baseline: its throughput over the baseline's with the same operation and threads (run
// the baseline first, as the default order does); the target is at least 0.8.
//
// Also the decode cost of one 100-link page of getOtaScheduleLinks (envelope, page, links),
// in microseconds of processor time (decode_us); most of it is parsing the JSON text.
//
//   build/bench/tessard_iot_client_bench --benchmark_filter='IotClient'

#include <time.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/http/client.h"
#include "base/log.h"
#include "bench/http_bench.h"
#include "bench/warn_level_main.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "plexo/http_service_pool/web_response.h"
#include "tessard/quarn/iot_request.h"
#include "tessard/quarn/quarn_iot_service.h"
#include "tests/support/tessard/tessard_platform_peer.h"

namespace {

using bench::measure;
using test_support::TessardPlatformPeer;
using Record = TessardPlatformPeer::Record;

constexpr int kPoolMax = 2;
constexpr char kSerial[] = "0004A30B00F1";
// A forwarded message of a typical size.
const std::string kMessage =
    R"({"serial":"0004A30B00F1","time":1700000000,"temperature":21.5,"battery":3.61,)"
    R"("alarms":{"tamper":false,"door":true},"rssi":-97,"payload":"AQIDBAUGBwgJCgsMDQ4PEA=="})";

enum Operation { kProfile = 0, kUpdate = 1 };

TessardPlatformPeer& peer() {
  static TessardPlatformPeer* p = [] {
    auto* created = new TessardPlatformPeer();
    created->AddDevice(kSerial, 1,
                       Record{{"profile", "nbiot-door"}, {"version", "3"},
                              {"up", std::string(600, 'A')}, {"meta", std::string(200, 'B')}});
    if (!created->Start()) std::abort();
    return created;
  }();
  return *p;
}

std::mutex baseline_mu;
std::map<std::pair<int, int>, double> baseline_rate;  // (operation, threads) -> requests/s

void BM_IotClientBaseline(benchmark::State& state) {
  const auto op = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  base::http::Init();
  const std::string auth =
      "Authorization: " + plexo::BasicCredential(TessardPlatformPeer::kUsername,
                                                 TessardPlatformPeer::kPassword);
  bench::CurlRequest request{
      .url = peer().URL() + (op == kProfile ? std::string("/quarnservice/iot/device/profile/") + kSerial
                                            : std::string("/quarnservice/iot/update")),
      .headers = {"Content-Type: application/json", "Accept: application/json", auth}};
  if (op == kUpdate) request.body = kMessage;
  bench::CurlHandles handles(request, threads, kPoolMax);
  const double rate = measure(state, threads, [&](int t) {
    if (!handles.Send(t)) state.SkipWithError("baseline request failed");
  });
  std::lock_guard lock(baseline_mu);
  baseline_rate[{op, threads}] = rate;
}

void BM_IotClient(benchmark::State& state) {
  const auto op = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  auto pool = plexo::CreateHttpServicePool(
      peer().URL(), std::string(TessardPlatformPeer::kUsername),
      std::string(TessardPlatformPeer::kPassword), kPoolMax, std::chrono::seconds(10),
      std::make_shared<plexo::BasicAuthentication>(), false, "ukzWorkerID");
  if (!pool) {
    state.SkipWithError("pool not created");
    return;
  }
  const tessard::quarn::QuarnIotService client(**pool);
  const double rate = measure(state, threads, [&](int) {
    const bool ok = op == kProfile ? client.GetDeviceProfile(kSerial).has_value()
                                   : client.SendDeviceUpdate(kMessage);
    if (!ok) state.SkipWithError("client request failed");
  });
  std::lock_guard lock(baseline_mu);
  if (auto it = baseline_rate.find({op, threads}); it != baseline_rate.end() && it->second > 0) {
    state.counters["vs_baseline"] = rate / it->second;
  }
}

// One page as the platform sends it: the envelope around 100 links with their devices.
std::string linkPage() {
  Record list = Record::array();
  for (int i = 0; i < 100; ++i) {
    list.push_back({{"id", 5000 + i}, {"deviceId", 100 + i}, {"scheduleId", 7},
                    {"firmwareId", 3}, {"device", {{"euid", fmt::format("0004A30B{:04X}", i)}}}});
  }
  return TessardPlatformPeer::Envelope(
      {{"list", std::move(list)}, {"count", 100}, {"limit", 100}, {"offset", 0}});
}

double threadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void BM_IotClientLinkPageDecode(benchmark::State& state) {
  const plexo::WebResponse reply(linkPage(), 200, {});
  const double start = threadCpuMicros();
  for (auto _ : state) {
    auto result = tessard::quarn::ResultOf(reply, "bench");
    auto page = tessard::quarn::ReadPage(*result);
    auto links = tessard::quarn::ReadLinks(*page);
    if (!links || links->size() != 100) state.SkipWithError("page did not decode");
    benchmark::DoNotOptimize(links);
  }
  // Processor time, so that other load on the machine does not count.
  state.counters["decode_us"] = (threadCpuMicros() - start) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_IotClientBaseline)->ArgNames({"op", "threads"})->ArgsProduct({{0, 1}, {1, 4}})
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IotClient)->ArgNames({"op", "threads"})->ArgsProduct({{0, 1}, {1, 4}})
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IotClientLinkPageDecode)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunAtWarnLevel(argc, argv); }
