// faktory_worker_probe: a worker process for the tests that send real signals. It runs a
// faktory::Manager with its signal handling on, against FAKTORY_URL, with two job types:
//   "Sleep" [ms]   sleeps that long, not looking at the stop request;
//   "Stuck"        never ends by itself.
// Log lines go to standard output; the exit status is run()'s.

#include <chrono>
#include <thread>

#include "base/flags.h"
#include "faktory/manager.h"

int main(int argc, char** argv) {
  std::int64_t concurrency = 2;
  base::Duration heartbeat{};
  base::Duration shutdown_timeout{};
  base::Duration hard_stop_grace{};
  base::FlagSet flags("faktory_worker_probe");
  flags.AddInt("concurrency", &concurrency, 2, "job processors");
  flags.AddDuration("heartbeat", &heartbeat, std::chrono::seconds(15), "BEAT interval");
  flags.AddDuration("shutdown-timeout", &shutdown_timeout, std::chrono::seconds(25),
                    "time the jobs in hand get after a terminate");
  flags.AddDuration("hard-stop-grace", &hard_stop_grace, std::chrono::seconds(5),
                    "time after the shutdown time-out before running jobs are failed");
  flags.ParseOrExit(argc, argv);

  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  faktory::Manager manager({.concurrency = static_cast<std::size_t>(concurrency),
                            .queues = {"critical", "default", "bulk"},
                            .heartbeat = duration_cast<milliseconds>(heartbeat),
                            .shutdown_timeout = duration_cast<milliseconds>(shutdown_timeout),
                            .hard_stop_grace = duration_cast<milliseconds>(hard_stop_grace),
                            .startup_jitter = false});
  manager.registerHandler("Sleep", [](faktory::JobContext&, const nlohmann::json& args) {
    const auto ms = !args.empty() && args[0].is_number_integer() ? args[0].get<int>() : 0;
    std::this_thread::sleep_for(milliseconds(ms));
    return base::Ok();
  });
  manager.registerHandler("Stuck", [](faktory::JobContext&, const nlohmann::json&) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    return base::Ok();
  });
  return manager.run();
}
