// Mode "ota" under load, as bench/http_bench.h measures HTTP: 8 client threads, each with a
// reused libcurl handle (keep-alive), for about 10 s per variant.
//
//   BM_PlainFileServer   a 512 KiB image from an httplib::Server through set_mount_point:
//                        the baseline of the downloads
//   BM_OtaDownload       the same image from the ota road in test mode (generic case, the
//                        file read on every download), auth off, log format "json"
//   BM_UpdateCheckAuthOff / BM_UpdateCheckAuthOn
//                        update checks of the production road against a platform peer that
//                        answers at once, pool Max 2; with auth every check costs a login
//
// Reported: bytes_per_second (downloads), items_per_second, p50_us and p99_us; vs_plain is
// the road's download rate over the plain server's (target at least 0.7) and vs_auth_off the
// rate with auth over the rate without (target at least 0.4). Run the baselines first, as the
// default order does. Records go to a sink that drops them, so formatting is measured, not
// the terminal.
//
//   scripts/test-servers run build/bench/ota_download_bench

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "base/base64.h"
#include "base/http/client.h"
#include "base/log.h"
#include "bench/http_bench.h"
#include "bench/paired_rounds.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "tessard/ota_road.h"
#include "tessard/quarn/quarn_iot_service.h"
#include "tests/support/servers.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tessard/tessard_platform_peer.h"

namespace {

using test_support::TessardPlatformPeer;

constexpr int kThreads = 8;
constexpr std::size_t kImageSize = 512 * 1024;
constexpr double kSecondsPerVariant = 10;

[[noreturn]] void die(const std::string& why) { bench::Die("ota_download_bench", why); }

// The image file, written once.
const test_support::TempFolder& folder() {
  static test_support::TempFolder* f = [] {
    auto* made = new test_support::TempFolder("ota-bench");
    std::string image(R"({"ver":"1.0","family":"a","pcb":"b","crc32":7})");
    image.resize(kImageSize, '\0');
    for (std::size_t i = 128; i < image.size(); ++i) image[i] = static_cast<char>(i * 31);
    std::ofstream(made->Path() + "/image.firmware", std::ios::binary) << image;
    return made;
  }();
  return *f;
}

// Serves `server` on 127.0.0.1 from a thread of its own for the life of the process.
template <class Server>
int serveForever(Server& server) {
  auto port = server.Bind("127.0.0.1:0");
  if (!port) die(port.error().Text());
  std::thread([&server] { server.Serve(); }).detach();
  return *port;
}

struct PlainServer {
  httplib::Server server;
  base::Result<int> Bind(std::string_view) { return server.bind_to_any_port("127.0.0.1"); }
  bool Serve() { return server.listen_after_bind(); }
};

std::string plainUrl() {
  static const std::string url = [] {
    auto* plain = new PlainServer();
    plain->server.set_mount_point("/fw", folder().Path());
    return fmt::format("http://127.0.0.1:{}/fw/image.firmware", serveForever(*plain));
  }();
  return url;
}

tessard::config::Config roadConfig() {
  tessard::config::Config config;
  config.App.DeviceAuthReq = false;
  auto mqtt = test_support::Mqtt();
  if (!mqtt) die(mqtt.error().Text());
  config.Mqtt.Broker = mqtt->host;
  config.Mqtt.Port = mqtt->port;
  config.Mqtt.Username = mqtt->user;
  config.Mqtt.Password = mqtt->password;
  return config;
}

TessardPlatformPeer& peer() {
  static TessardPlatformPeer* p = [] {
    auto* made = new TessardPlatformPeer();
    if (!made->Start()) die("the platform peer did not start");
    made->AddDeviceLogin("device-1", "device-pw");
    return made;
  }();
  return *p;
}

const tessard::quarn::QuarnIotService& platform() {
  static tessard::quarn::QuarnIotService* client = [] {
    auto pool = plexo::CreateHttpServicePool(
        peer().URL(), std::string(TessardPlatformPeer::kUsername),
        std::string(TessardPlatformPeer::kPassword), 2, std::chrono::seconds(10),
        std::make_shared<plexo::BasicAuthentication>(), false, "ukzWorkerID");
    if (!pool) die(pool.error().Text());
    return new tessard::quarn::QuarnIotService(*pool->release());
  }();
  return *client;
}

// The road's URL for `path`, built once per variant and kept for the process.
std::string roadUrl(const std::string& variant, const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, int> ports;
  std::lock_guard lock(mu);
  auto found = ports.find(variant);
  if (found == ports.end()) {
    static std::map<std::string, tessard::config::Config> configs;
    tessard::config::Config& config = configs[variant] = roadConfig();
    if (variant == "download") {
      config.Test.Mode = "generic";
      config.Test.Euid = "bench-device";
      config.Test.Version = "1.0";
      config.Test.Firmware = folder().Path() + "/image.firmware";
    }
    config.App.DeviceAuthReq = variant == "auth";
    auto* road = new tessard::OtaRoad(config, "json", platform());
    found = ports.emplace(variant, serveForever(*road)).first;
  }
  return fmt::format("http://127.0.0.1:{}{}", found->second, path);
}

std::mutex rates_mu;
std::map<std::string, double> rates;  // variant -> requests per second

// Runs batches of requests from kThreads threads for about kSecondsPerVariant.
void measure(benchmark::State& state, const bench::CurlRequest& request, const std::string& name,
             std::size_t bytes, const std::string& baseline, const std::string& ratioName) {
  bench::CurlHandles handles(request, kThreads);
  bench::Latencies latencies(kThreads);
  bool failed = false;
  auto work = [&](int t) { failed |= !handles.Send(t); };
  bench::warmUp(kThreads, latencies, work);
  bench::Usage usage;
  const auto began = bench::Clock::now();
  for (auto _ : state) bench::runBatch(kThreads, latencies, work, 20);
  const double seconds = std::chrono::duration<double>(bench::Clock::now() - began).count();
  if (failed) state.SkipWithError("a request failed");
  const auto requests = static_cast<std::int64_t>(state.iterations()) * kThreads * 20;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  state.SetItemsProcessed(requests);
  if (bytes > 0) state.SetBytesProcessed(requests * static_cast<std::int64_t>(bytes));
  if (!all.empty()) {
    state.counters["p50_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[all.size() * 99 / 100];
  }
  usage.Report(state, requests);
  const double rate = static_cast<double>(requests) / seconds;
  std::lock_guard lock(rates_mu);
  rates[name] = rate;
  if (!baseline.empty() && rates.contains(baseline))
    state.counters[ratioName] = rate / rates[baseline];
}

void BM_PlainFileServer(benchmark::State& state) {
  measure(state, {.url = plainUrl(), .headers = {}}, "plain", kImageSize, "", "");
}

void BM_OtaDownload(benchmark::State& state) {
  measure(state, {.url = roadUrl("download", "/nb-iot/device/v1/ota/1/1"), .headers = {}},
          "download", kImageSize, "plain", "vs_plain");
}

void BM_UpdateCheckAuthOff(benchmark::State& state) {
  measure(state, {.url = roadUrl("open", "/nb-iot/device/v1/ota/check/E1"), .headers = {}},
          "open", 0, "", "");
}

void BM_UpdateCheckAuthOn(benchmark::State& state) {
  const std::string authorization =
      "Authorization: Basic " + base::Base64Encode("device-1:device-pw");
  measure(state,
          {.url = roadUrl("auth", "/nb-iot/device/v1/ota/check/E1"), .headers = {authorization}},
          "auth", 0, "open", "vs_auth_off");
}

BENCHMARK(BM_PlainFileServer)->UseRealTime()->MinTime(kSecondsPerVariant);
BENCHMARK(BM_OtaDownload)->UseRealTime()->MinTime(kSecondsPerVariant);
BENCHMARK(BM_UpdateCheckAuthOff)->UseRealTime()->MinTime(kSecondsPerVariant);
BENCHMARK(BM_UpdateCheckAuthOn)->UseRealTime()->MinTime(kSecondsPerVariant);

}  // namespace

int main(int argc, char** argv) {
  base::http::Init();
  base::log::SetSink([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
