// The announcement job of mode "worker" (OtaScheduleUpdate: connect, publish at QoS 1
// retained, disconnect) against loopback Mosquitto:
//
//   BM_BarePahoLoop        the same three calls with the same options through Paho alone,
//                          measured first: the baseline
//   BM_OtaScheduleUpdate   OtaScheduleWorker.Consume, as a job runs it
//   BM_WorkerThroughput    jobs per second through the real worker manager at concurrency 10
//                          over the job-server stand-in (no target: each job connects anew)
//
// Each latency benchmark is 500 runs; median_us is their median and vs_bare the job's median
// over the bare loop's (target at most 1.5).
//
//   scripts/test-servers run build/bench/ota_announce_bench

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <mqtt/async_client.h>

#include "base/log.h"
#include "bench/paired_rounds.h"
#include "faktory/address.h"
#include "faktory/client.h"
#include "faktory/job.h"
#include "faktory/job_context.h"
#include "faktory/manager.h"
#include "faktory/pool.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "tessard/db/message_storage_stub_for_test.h"
#include "tessard/quarn/quarn_iot_service.h"
#include "tessard/worker/mqtt.h"
#include "tessard/worker/ota_jobs.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/servers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 500;
constexpr int kThroughputJobs = 500;

[[noreturn]] void die(const std::string& why) { bench::Die("ota_announce_bench", why); }

const tessard::receiver::MqttServerOptions& broker() {
  static const tessard::receiver::MqttServerOptions options = [] {
    auto server = test_support::Mqtt();
    if (!server) die(server.error().Text());
    return tessard::receiver::MqttServerOptions{.Broker = server->host,
                                                .Port = server->port,
                                                .Username = server->user,
                                                .Password = server->password};
  }();
  return options;
}

const std::string kPayload = R"({"path":"/nb-iot/device/v1/ota/3/9","version":"1.2.0","start":5})";
const std::string kUpdateJob =
    R"({"euid":"bench-announce","deviceId":3,"referenceId":9,"version":"1.2.0","start":5})";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double bare_median_us = 0;

// What the job does, with Paho alone.
void bareAnnounce() {
  const auto& o = broker();
  mqtt::async_client client(fmt::format("tcp://{}:{}", o.Broker, o.Port), "");
  const auto options = mqtt::connect_options_builder()
                           .mqtt_version(MQTTVERSION_3_1_1)
                           .clean_session(true)
                           .keep_alive_interval(30s)
                           .connect_timeout(30s)
                           .automatic_reconnect(1s, 10min)
                           .user_name(o.Username)
                           .password(o.Password)
                           .finalize();
  if (!client.connect(options)->wait_for(5s)) die("the bare connect did not finish");
  auto message = mqtt::make_message("iot/down/bench-announce/ota", kPayload, 1, true);
  (void)client.publish(message)->wait_for(5s);
  (void)client.disconnect(100ms)->wait_for(200ms);
}

void BM_BarePahoLoop(benchmark::State& state) {
  std::vector<double> runs;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      const auto began = Clock::now();
      bareAnnounce();
      runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    }
  }
  bare_median_us = median(runs);
  state.counters["median_us"] = bare_median_us;
}

// What the handlers hold: the platform client is never called by the announcement jobs.
struct Services {
  Services() {
    auto created = plexo::CreateHttpServicePool("http://127.0.0.1:1", "u", "p", 1, 1s,
                                                std::make_shared<plexo::BasicAuthentication>(),
                                                false, "ukzWorkerID");
    if (!created) die(created.error().Text());
    pool = std::move(*created);
    client.emplace(*pool);
  }
  tessard::worker::FaktoryWorkerService shared() {
    return {.quarnService = *client, .messageService = store};
  }
  std::unique_ptr<plexo::HttpServicePool> pool;
  std::optional<tessard::quarn::QuarnIotService> client;
  tessard::db::testing::MessageStorageStub store;
};

test_support::FaktoryStandin& standin() {
  static test_support::FaktoryStandin* s = [] {
    auto* made = new test_support::FaktoryStandin();
    if (!made->start()) die("the job-server stand-in did not start");
    return made;
  }();
  return *s;
}

faktory::Address standinAddress() {
  auto address = faktory::ParseAddress(standin().url());
  if (!address) die(address.error().Text());
  return *address;
}

void BM_OtaScheduleUpdate(benchmark::State& state) {
  Services services;
  const tessard::worker::OtaScheduleWorker worker{{services.shared(), broker()}};
  faktory::Pool pool(faktory::ClientOptions{.address = standinAddress()}, 1);
  std::atomic<bool> stop = false;
  faktory::Job job;
  job.jid = "bench";
  job.jobtype = std::string(tessard::worker::kOtaScheduleUpdateJob);
  job.args = nlohmann::json::array({kUpdateJob});
  std::vector<double> runs;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      faktory::JobContext ctx(job, pool, stop);
      const auto began = Clock::now();
      if (!worker.Consume(ctx, job.args)) die("an announcement failed");
      runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    }
  }
  const double job_median = median(runs);
  state.counters["median_us"] = job_median;
  if (bare_median_us > 0) state.counters["vs_bare"] = job_median / bare_median_us;
}

void BM_WorkerThroughput(benchmark::State& state) {
  Services services;
  for (auto _ : state) {
    faktory::Manager manager({.concurrency = 10,
                              .queues = {"default"},
                              .address = standinAddress(),
                              .startup_jitter = false,
                              .handle_signals = false,
                              .log = [](std::string_view) {}});
    tessard::worker::registerOtaJobs(manager, services.shared(), broker());
    const std::int64_t before = standin().state().processed();
    {
      auto client = faktory::Client::dial({.address = standinAddress()});
      if (!client) die(client.error().Text());
      for (int i = 0; i < kThroughputJobs; ++i) {
        auto pushed = faktory::NewJob(std::string(tessard::worker::kOtaScheduleUpdateJob),
                                      nlohmann::json::array({kUpdateJob}));
        if (!pushed || !(*client)->push(*pushed)) die("a push failed");
      }
    }
    const auto began = Clock::now();
    std::thread runner([&] { (void)manager.run(); });
    if (!standin().waitFor(
            [&] { return standin().state().processed() - before >= kThroughputJobs; }, 120s)) {
      die("the jobs did not all finish");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    manager.terminate();
    runner.join();
    state.SetIterationTime(seconds);
    state.counters["jobs_per_s"] = kThroughputJobs / seconds;
  }
}

BENCHMARK(BM_BarePahoLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OtaScheduleUpdate)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerThroughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  base::log::SetLevel(base::log::Level::kWarn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
