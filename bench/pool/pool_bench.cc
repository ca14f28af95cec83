// The HTTP service pool's cost over plain libcurl: N threads each with its own reused handle
// (the baseline) against a pool of N workers called from N threads, and a pool of 2 workers
// called from 16 threads. The server is in-process on loopback: GET answered 200 with a
// 100-byte body over keep-alive connections.
//
// Reported per benchmark: items_per_second (requests), p50_us and p99_us (latency of one
// request as its caller sees it) and, for the pool, vs_baseline: its throughput over that
// of the baseline with as many threads as the pool has workers (run the baseline first, as
// the default order does).
//
//   build/bench/pool_bench --benchmark_min_time=2

#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/http/client.h"
#include "base/log.h"
#include "plexo/http_service_pool/http_service_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 200;  // requests per thread per iteration

class Server {
 public:
  Server() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_keep_alive_max_count(1 << 30);
    server_.set_tcp_nodelay(true);  // head and body are separate writes
    server_.Get("/item", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100, 'x'), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

Server& server() {
  static Server s;
  return s;
}

std::mutex baseline_mu;
std::map<int, double> baseline_rate;  // threads -> requests per second, by the wall clock

// Runs `work` on `threads` threads, each `kBatch` times, and notes each call's latency.
template <class Work>
void runBatch(int threads, std::vector<std::vector<double>>& latencies, Work work) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < kBatch; ++i) {
        auto start = Clock::now();
        work(t);
        latencies[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  }
  for (auto& th : pool) th.join();
}

void report(benchmark::State& state, int threads, std::vector<std::vector<double>>& latencies) {
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  const auto requests = static_cast<std::int64_t>(state.iterations()) * threads * kBatch;
  state.SetItemsProcessed(requests);
  if (!all.empty()) {
    state.counters["p50_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[all.size() * 99 / 100];
  }
}

void BM_Baseline(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  base::http::Init();
  const std::string url = server().URL() + "/item";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Expect:");
  std::vector<CURL*> handles;
  std::vector<std::string> bodies(threads);
  for (int t = 0; t < threads; ++t) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void* out) {
      static_cast<std::string*>(out)->clear();
      return s * n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodies[t]);
    handles.push_back(h);
  }
  std::vector<std::vector<double>> latencies(threads);
  auto wall_start = Clock::now();
  for (auto _ : state) {
    runBatch(threads, latencies, [&](int t) {
      if (curl_easy_perform(handles[t]) != CURLE_OK) state.SkipWithError("baseline request failed");
    });
  }
  double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  report(state, threads, latencies);
  {
    std::lock_guard lock(baseline_mu);
    baseline_rate[threads] = static_cast<double>(state.iterations()) * threads * kBatch / wall;
  }
  for (CURL* h : handles) curl_easy_cleanup(h);
  curl_slist_free_all(headers);
}

// The transport alone, one Session per thread as the pool's workers have: what the pool adds
// on top of it is the hand-over through its queues.
void BM_Transport(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  base::http::Client client(base::http::ClientOptions{.timeout = std::chrono::seconds(10)});
  std::vector<base::http::Session> sessions(threads);
  auto request = base::http::NewRequest("GET", server().URL() + "/item");
  request->headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  std::vector<std::vector<double>> latencies(threads);
  for (auto _ : state) {
    runBatch(threads, latencies, [&](int t) {
      if (!client.Send(*request, sessions[t])) state.SkipWithError("transport request failed");
    });
  }
  report(state, threads, latencies);
}

void BM_Pool(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const int callers = static_cast<int>(state.range(1));
  auto pool = plexo::CreateHttpServicePool(server().URL(), "bench", "bench", workers,
                                           std::chrono::seconds(10), nullptr, false);
  if (!pool) {
    state.SkipWithError("pool not created");
    return;
  }
  std::vector<std::vector<double>> latencies(callers);
  auto wall_start = Clock::now();
  for (auto _ : state) {
    runBatch(callers, latencies, [&](int) {
      if ((*pool)->Get("/item")->Code() != 200) state.SkipWithError("pool request failed");
    });
  }
  double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  report(state, callers, latencies);
  double rate = static_cast<double>(state.iterations()) * callers * kBatch / wall;
  std::lock_guard lock(baseline_mu);
  if (auto it = baseline_rate.find(workers); it != baseline_rate.end() && it->second > 0) {
    state.counters["vs_baseline"] = rate / it->second;
  }
}

BENCHMARK(BM_Baseline)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transport)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pool)->ArgNames({"workers", "callers"})->Args({1, 1})->Args({4, 4})->Args({8, 8})
    ->Args({2, 16})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The pool announces its workers at debug level; the figures are what matters here.
  base::log::SetLevel(base::log::Level::kWarn);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
