// E2E/dal: each iteration preloads a durable queue bound with "alarm.logic.dal" with 5000
// workflows of 5 nodes of 3 alarms (untimed; confirmed publishes), then times a fresh
// connection manager consuming it, from its set-up until the platform peer has received the
// 5000th alarm post. The time is reported per message. The cases alternate in each round:
//   dal/trivial    no stored script for the type: dal-default.script, which only posts
//   dal/reference  the reference script of the Script group, stored for the type
//   dal/floor      the floor: a handler that only reads the workflow, posts it and acks,
//                  with no database and no script

#include "bench/vellord/dal_e2e_bench.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/stdout_lines.h"
#include "bench/vellord/e2e_servers.h"
#include "bench/vellord/script_bench.h"
#include "bench/vellord/workflow_bench.h"
#include "tests/support/http_peer.h"
#include "tests/support/servers.h"
#include "tests/support/temp_folder.h"
#include "vellord/config/config.h"
#include "vellord/device_alarm_handler.h"
#include "vellord/handler_context.h"
#include "vellord/mq/supervised_connection_for_test.h"
#include "vellord/quarn/alarm_service.h"

namespace vellord_bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMessages = 5000;
constexpr const char* kDal = "alarm.logic.dal";
constexpr int64_t kTrivialType = 12;  // WorkflowText's type: no stored script
constexpr int64_t kReferenceType = 13;

// The platform's alarm route, counting the posts it answers.
class Platform {
 public:
  Platform() {
    http_.Route("POST", "/quarnservice/iot/handle/alarm", [this](const test_support::PeerRequest&) {
      {
        std::lock_guard lock(mu_);
        ++posts_;
      }
      posted_.notify_all();
      return test_support::JsonResponse(200, R"({"result":null,"rc":0,"rm":"","src":""})");
    });
  }
  [[nodiscard]] base::Status Start() { return http_.Start(); }
  [[nodiscard]] std::string URL() const { return http_.URL(); }
  [[nodiscard]] size_t Posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }
  [[nodiscard]] bool WaitForPosts(size_t n, std::chrono::seconds patience) {
    std::unique_lock lock(mu_);
    return posted_.wait_for(lock, patience, [&] { return posts_ >= n; });
  }

 private:
  test_support::HttpPeer http_{test_support::HttpPeerOptions{.concurrent_handlers = true}};
  std::mutex mu_;
  std::condition_variable posted_;
  size_t posts_ = 0;
};

struct Road : E2eServers {
  std::string queue;
  test_support::TempFolder templates{"vellord-bench-templates"};
  Platform platform;
  std::unique_ptr<vellord::quarn::QuarnAlarmService> alarms;
  vellord::HandlerContext ctx;
  std::string trivial;
  std::string reference;
};
Road* road = nullptr;

// A manager consuming the queue with `handler`, set up and running.
struct Consumer {
  vellord::mq::SupervisedConnection connection{road->broker->server.Url()};
  explicit Consumer(vellord::mq::MessageHandler handler) {
    connection->AddDurableConsumer("quarn", road->queue, kDal, std::move(handler));
    connection.Start();
  }
};

// The floor: what every case does besides choosing and running a script.
base::Status postOnly(vellord::mq::IAmqpChannel& channel, const vellord::mq::Delivery& delivery) {
  auto workflow = vellord::quarn::ReadWorkflow(delivery.body);
  if (!workflow) return base::Fail(workflow.error());
  if (auto posted = road->alarms->Create(*workflow); !posted) return posted;
  (void)channel.Ack(delivery.deliveryTag);
  return base::Ok();
}

void run(benchmark::State& state, const std::string& body, vellord::mq::MessageHandler handler) {
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      if (auto s = road->broker->admin.Publish("quarn", kDal, body); !s) {
        state.SkipWithError(s.error().Text().c_str());
        return;
      }
    }
    const size_t target = road->platform.Posts() + kMessages;
    const auto start = Clock::now();
    Consumer consumer(handler);
    if (!road->platform.WaitForPosts(target, 600s)) {
      state.SkipWithError("the posts did not all arrive");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kMessages);
  }
}

void dalTrivial(benchmark::State& state) {
  run(state, road->trivial, vellord::DeviceAlarmHandler(road->ctx));
}
void dalReference(benchmark::State& state) {
  run(state, road->reference, vellord::DeviceAlarmHandler(road->ctx));
}
void dalFloor(benchmark::State& state) { run(state, road->trivial, postOnly); }

}  // namespace

#define DAL_CASE(name) "E2E/dal/" name "/iterations:1/manual_time"

const Ratio kDalE2eRatios[2] = {
    {"dal trivial: floor time / its time", DAL_CASE("floor"), DAL_CASE("trivial"), Metric::kMicros,
     0.4, false},
    {"Execute / dal reference per message", "Script/reference", DAL_CASE("reference"),
     Metric::kMicros, 0.25, true},
};

#undef DAL_CASE

bool RegisterDalE2eBenchmarks() {
  // The scripts' lines and the engine's line per message would drown the figures.
  base::SetPrintSink([](std::string_view) {});
  road = new Road();
  if (!OpenE2eServers(*road)) return false;
  std::string script;
  for (char c : std::string(kReferenceScript)) {
    if (c == '\'' || c == '\\') script += c;
    script += c;
  }
  if (auto s = road->admin->Exec(fmt::format(
          "INSERT INTO quarn_device_alarm_logic (dal_name, dal_device_type, dal_script) "
          "VALUES ('reference', {}, '{}')",
          kReferenceType, script));
      !s) {
    return Fail(s.error().Text());
  }
  std::ofstream(road->templates.Path() + "/dal-default.script")
      << "quarn := import(\"quarn\")\nquarn.createAlarm(alarm)\n";
  const std::string env = road->templates.Path() + "/vellord.env";
  std::ofstream(env) << "DEFAULT_SCRIPT_DIR=" << road->templates.Path() << "\n";
  (void)vellord::config::InitConfig(env);

  road->queue = test_support::UniqueName("vellord_bench_dal");
  if (auto s = road->platform.Start(); !s) return Fail(s.error().Text());
  road->alarms = std::make_unique<vellord::quarn::QuarnAlarmService>(road->platform.URL(),
                                                                     "quarn_iotd", "bench");
  road->ctx = vellord::HandlerContext{.alarmService = road->alarms.get()};
  road->trivial = WorkflowText(5);
  road->reference = road->trivial;
  const std::string from = fmt::format(R"("type":{},)", kTrivialType);
  road->reference.replace(road->reference.find(from), from.size(),
                          fmt::format(R"("type":{},)", kReferenceType));
  // The durable queue is the manager's to declare: one set-up before the first preload.
  {
    Consumer first(postOnly);
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline && !road->broker->admin.Publish("quarn", kDal, road->trivial)) {
      std::this_thread::sleep_for(20ms);
    }
    if (!road->platform.WaitForPosts(1, 20s)) return Fail("the queue was not set up");
  }
  const std::pair<const char*, void (*)(benchmark::State&)> cases[] = {
      {"E2E/dal/floor", dalFloor},
      {"E2E/dal/trivial", dalTrivial},
      {"E2E/dal/reference", dalReference}};
  for (const auto& [name, fn] : cases) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(
        benchmark::kMicrosecond);
  }
  return true;
}

void TearDownDalE2eBenchmarks() {
  if (road == nullptr) return;
  if (road->broker && !road->queue.empty()) (void)road->broker->admin.DeleteQueue(road->queue);
  CloseE2eServers(*road);
  (void)vellord::config::InitConfig("");
  base::SetPrintSink({});
  delete road;
  road = nullptr;
}

}  // namespace vellord_bench
