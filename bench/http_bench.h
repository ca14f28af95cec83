#pragma once

// What the HTTP benchmarks share: batches of requests from N threads with each call's
// latency noted, the figures they report (items_per_second, p50_us, p99_us; cpu_us and
// ctx_sw per request, process-wide), one timed run of them (measure), and the baseline
// every client is held against: raw libcurl easy handles, one reused per thread (so
// keep-alive), sending one fixed request, optionally with at most a few in flight at once,
// as a pool of that many workers allows.
//
// Every thread sends a few requests before the clock starts (warmUp), so opening the
// connections is not measured.

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

using Clock = std::chrono::steady_clock;
inline constexpr int kBatch = 200;  // requests per thread per iteration
inline constexpr int kWarmUp = 5;   // requests per thread before the clock starts

using Latencies = std::vector<std::vector<double>>;  // per thread, microseconds

// Runs `work(thread)` on `threads` threads, each `count` times, and notes each call's latency.
template <class Work>
void runBatch(int threads, Latencies& latencies, Work work, int count = kBatch) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        work(t);
        latencies[t].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  }
  for (auto& th : pool) th.join();
}

// Sends the warm-up requests, then drops their latencies.
template <class Work>
void warmUp(int threads, Latencies& latencies, Work work) {
  runBatch(threads, latencies, work, kWarmUp);
  for (auto& l : latencies) l.clear();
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

// Items processed and the latency percentiles of the batches.
inline void report(benchmark::State& state, int threads, Latencies& latencies) {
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

// One timed benchmark of `send(thread)` from `threads` threads: the warm-up, then kBatch
// calls per thread per iteration, reported as above (report, Usage). Gives the calls per
// second by the wall clock, for a ratio against a baseline measured in the same run.
template <class Send>
double measure(benchmark::State& state, int threads, Send send) {
  Latencies latencies(threads);
  warmUp(threads, latencies, send);
  Usage usage;
  const auto start = Clock::now();
  for (auto _ : state) runBatch(threads, latencies, send);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  report(state, threads, latencies);
  usage.Report(state, static_cast<std::int64_t>(state.iterations()) * threads * kBatch);
  return static_cast<double>(state.iterations()) * threads * kBatch / wall;
}

// The baseline's request: one per libcurl handle, sent again and again.
struct CurlRequest {
  std::string url;
  std::vector<std::string> headers;    // "Name: value"
  std::optional<std::string> body{};  // present: a POST of it
};

// One reused easy handle per thread. Send(t) may be called from thread t only.
class CurlHandles {
 public:
  // `inFlight` bounds the requests sent at once over all threads (0: no bound).
  CurlHandles(const CurlRequest& request, int threads, int inFlight = 0)
      : request_(request), bodies_(threads), slots_(inFlight > 0 ? inFlight : threads),
        bounded_(inFlight > 0) {
    for (const std::string& h : request_.headers) headers_ = curl_slist_append(headers_, h.c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    for (int t = 0; t < threads; ++t) {
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, request_.url.c_str());
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
      if (request_.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request_.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request_.body->size()));
      }
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION,
                       +[](char*, std::size_t s, std::size_t n, void* out) {
                         static_cast<std::string*>(out)->clear();
                         return s * n;
                       });
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodies_[t]);
      handles_.push_back(h);
    }
  }
  ~CurlHandles() {
    for (CURL* h : handles_) curl_easy_cleanup(h);
    curl_slist_free_all(headers_);
  }
  CurlHandles(const CurlHandles&) = delete;
  CurlHandles& operator=(const CurlHandles&) = delete;

  // One request on thread t's handle; false when it got no answer or not a 200.
  bool Send(int t) {
    if (bounded_) slots_.acquire();
    long status = 0;
    const bool ok = curl_easy_perform(handles_[t]) == CURLE_OK &&
                    curl_easy_getinfo(handles_[t], CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                    status == 200;
    if (bounded_) slots_.release();
    return ok;
  }

 private:
  const CurlRequest request_;
  curl_slist* headers_ = nullptr;
  std::vector<CURL*> handles_;
  std::vector<std::string> bodies_;
  std::counting_semaphore<> slots_;
  const bool bounded_;
};

}  // namespace bench
