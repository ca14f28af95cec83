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
#include "bench/http_bench.h"
#include "base/log.h"
#include "bench/warn_level_main.h"
#include "plexo/http_service_pool/http_service_pool.h"

namespace {

using bench::measure;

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

void BM_Baseline(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  base::http::Init();
  bench::CurlHandles handles({.url = server().URL() + "/item",
                              .headers = {"Content-Type: application/json",
                                          "Accept: application/json"}},
                             threads);
  const double rate = measure(state, threads, [&](int t) {
    if (!handles.Send(t)) state.SkipWithError("baseline request failed");
  });
  std::lock_guard lock(baseline_mu);
  baseline_rate[threads] = rate;
}

// The transport alone, one Session per thread as the pool's workers have: what the pool adds
// on top of it is the hand-over through its queues.
void BM_Transport(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  base::http::Client client(base::http::ClientOptions{.timeout = std::chrono::seconds(10)});
  std::vector<base::http::Session> sessions(threads);
  auto request = base::http::NewRequest("GET", server().URL() + "/item");
  request->headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  measure(state, threads, [&](int t) {
    if (!client.Send(*request, sessions[t])) state.SkipWithError("transport request failed");
  });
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
  const double rate = measure(state, callers, [&](int) {
    if ((*pool)->Get("/item")->Code() != 200) state.SkipWithError("pool request failed");
  });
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

int main(int argc, char** argv) { return bench::RunAtWarnLevel(argc, argv); }
