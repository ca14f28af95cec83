#pragma once

// `count` calls spread over `threads` threads: each thread takes the next call's number from
// one counter until all are taken, so a thread that is held up takes fewer. Returns the
// seconds from before the first thread starts until the last has ended, the figure the
// throughput benchmarks time a batch by.
//
//   const double seconds = bench::Spread(4, kRows, [&](int thread, int i) { send(thread); });
//
// Header only, for the benchmark programs. `call(thread, i)` runs on all the threads at
// once, each i in [0, count) exactly once; thread is in [0, threads).

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace bench {

template <class Call>
double Spread(int threads, int count, Call&& call) {
  std::atomic<int> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> running;
  running.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int i; (i = next.fetch_add(1)) < count;) call(t, i);
    });
  }
  for (std::thread& thread : running) thread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
