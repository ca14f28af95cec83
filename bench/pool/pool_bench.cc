// The HTTP service pool's cost over plain libcurl: N threads each with its own reused handle
// (the baseline) against a pool of N workers called from N threads, and a pool of 2 workers
// called from 16 threads. The server is in-process on loopback: GET answered 200 with a
// 100-byte body over keep-alive connections.
//
// Reported per benchmark: items_per_second (requests), p50_us and p99_us (latency of one
// request as its caller sees it), and per request, process-wide (the server included, which
// is the same for all): cpu_us, the processor time, and ctx_sw, the context switches. For
// the pool, vs_baseline: its throughput over that of the baseline with as many threads as
// the pool has workers (run the baseline first, as the default order does).
//
// Every thread sends a few requests before the clock starts, so opening the connections
// (which a listen backlog of 5 can stall by a second of SYN retry) is not measured.
//
//   build/bench/pool_bench --benchmark_min_time=2

#include <curl/curl.h>
#include <httplib.h>
#include <sys/resource.h>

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
constexpr int kWarmUp = 5;   // requests per thread before the clock starts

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

// Runs `work` on `threads` threads, each `count` times, and notes each call's latency.
template <class Work>
void runBatch(int threads, std::vector<std::vector<double>>& latencies, Work work,
              int count = kBatch) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        work(t);
        latencies[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  }
  for (auto& th : pool) th.join();
}

// Processor time and context switches of the whole process since construction.
class Usage {
 public:
  Usage() : start_(now()) {}
  void Report(benchmark::State& state, std::int64_t requests) const {
    if (requests <= 0) return;
    rusage end = now();
    auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    double cpu = us(end.ru_utime) + us(end.ru_stime) - us(start_.ru_utime) - us(start_.ru_stime);
    double switches = static_cast<double>(end.ru_nvcsw + end.ru_nivcsw - start_.ru_nvcsw -
                                          start_.ru_nivcsw);
    state.counters["cpu_us"] = cpu / static_cast<double>(requests);
    state.counters["ctx_sw"] = switches / static_cast<double>(requests);
  }

 private:
  static rusage now() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r;
  }
  rusage start_;
};

// Sends the warm-up requests, then drops their latencies.
template <class Work>
void warmUp(int threads, std::vector<std::vector<double>>& latencies, Work work) {
  runBatch(threads, latencies, work, kWarmUp);
  for (auto& l : latencies) l.clear();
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
  auto send = [&](int t) {
    if (curl_easy_perform(handles[t]) != CURLE_OK) state.SkipWithError("baseline request failed");
  };
  warmUp(threads, latencies, send);
  Usage usage;
  auto wall_start = Clock::now();
  for (auto _ : state) runBatch(threads, latencies, send);
  double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  report(state, threads, latencies);
  usage.Report(state, static_cast<std::int64_t>(state.iterations()) * threads * kBatch);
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
  auto send = [&](int t) {
    if (!client.Send(*request, sessions[t])) state.SkipWithError("transport request failed");
  };
  warmUp(threads, latencies, send);
  Usage usage;
  for (auto _ : state) runBatch(threads, latencies, send);
  report(state, threads, latencies);
  usage.Report(state, static_cast<std::int64_t>(state.iterations()) * threads * kBatch);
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
  auto send = [&](int) {
    if ((*pool)->Get("/item")->Code() != 200) state.SkipWithError("pool request failed");
  };
  warmUp(callers, latencies, send);
  Usage usage;
  auto wall_start = Clock::now();
  for (auto _ : state) runBatch(callers, latencies, send);
  double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  report(state, callers, latencies);
  usage.Report(state, static_cast<std::int64_t>(state.iterations()) * callers * kBatch);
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
