#include "faktory/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "faktory/standin_options_for_test.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/fixed_greeter.h"
#include "tests/support/wait.h"

namespace faktory {
namespace {

using namespace std::chrono_literals;
using test_support::FaktoryStandin;
using test_support::StandinOptions;
using test_support::WorkerState;

// A gate that handlers wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A Manager running on its own thread against `server`, with its log lines kept.
class Running {
 public:
  Running(FaktoryStandin& server, ManagerOptions options,
          std::function<void(Manager&)> setup = {})
      : Running(withAddressOf(server, std::move(options)), std::move(setup)) {}
  // A Manager whose options name the server's address themselves.
  explicit Running(ManagerOptions options, std::function<void(Manager&)> setup = {}) {
    options.handle_signals = false;
    options.startup_jitter = false;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    manager_ = std::make_unique<Manager>(std::move(options));
    if (setup) setup(*manager_);
    thread_ = std::thread([this] { status_ = manager_->run(); });
  }

  static ManagerOptions withAddressOf(FaktoryStandin& server, ManagerOptions options) {
    if (!options.address) {
      auto address = ParseAddress(server.url());
      EXPECT_TRUE(address);
      if (address) options.address = *address;
    }
    return options;
  }
  ~Running() { stop(); }

  Manager& manager() { return *manager_; }
  // Terminates (unless it ended already) and waits for run() to return its status.
  int stop() {
    if (thread_.joinable()) {
      manager_->terminate();
      thread_.join();
    }
    return status_;
  }
  int join() {
    thread_.join();
    return status_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool logged(std::string_view text) {
    for (const auto& l : lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<Manager> manager_;
  std::thread thread_;
  std::atomic<int> status_{-1};
  std::mutex mu_;
  std::vector<std::string> lines_;
};

Job jobOf(std::string type, nlohmann::json args = nlohmann::json::array({"42"}),
          std::string queue = "default") {
  auto job = NewJob(std::move(type), std::move(args));
  EXPECT_TRUE(job);
  job->queue = std::move(queue);
  return *job;
}

void pushAll(FaktoryStandin& server, const std::vector<Job>& jobs) {
  auto client = Client::dial(faktory_test::ClientOptionsFor(server));
  ASSERT_TRUE(client) << client.error().Text();
  for (const auto& j : jobs) ASSERT_TRUE((*client)->push(j)) << j.ToJson();
  (*client)->close();
}

const base::Error kArgument("argument jobId expected type string");

TEST(Manager, EveryOutcomeIsReportedOnce) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  Running run(server, {.concurrency = 3, .queues = {"default"}}, [](Manager& m) {
    m.registerHandler("Ok", [](JobContext&, const nlohmann::json&) { return base::Ok(); });
    m.registerHandler("Wrapped", [](JobContext&, const nlohmann::json&) -> base::Status {
      return base::Fail("failed retrieve key", base::Error("timeout"));
    });
    m.registerHandler("Argument", [](JobContext&, const nlohmann::json& args) -> base::Status {
      if (!args.empty() && args[0].is_string()) return base::Ok();
      return base::Fail(kArgument);
    });
    m.registerHandler("Throws", [](JobContext&, const nlohmann::json&) -> base::Status {
      throw std::runtime_error("boom");
    });
  });
  std::vector<Job> jobs = {jobOf("Ok"),      jobOf("Ok"),
                           jobOf("Wrapped"), jobOf("Argument", nlohmann::json::array({5})),
                           jobOf("Throws"),  jobOf("Nobody")};
  pushAll(server, jobs);
  ASSERT_TRUE(server.waitFor(
      [&] { return server.state().processed() == 2 && server.state().failures() == 4; }));
  ASSERT_TRUE(server.waitFor([&] { return server.state().reservations().empty(); }));
  const auto retries = server.state().retries();
  ASSERT_EQ(retries.size(), 4u);
  std::map<std::string, test_support::StoredFailure> by_type;
  for (const auto& r : retries) by_type[r.job.jobtype] = *r.job.failure;
  EXPECT_EQ(by_type["Wrapped"].message, "failed retrieve key: timeout");
  EXPECT_EQ(by_type["Wrapped"].errtype, "unknown");
  EXPECT_EQ(by_type["Wrapped"].backtrace,
            (std::vector<std::string>{"failed retrieve key", "timeout"}));
  EXPECT_EQ(by_type["Argument"].message, "argument jobId expected type string");
  EXPECT_EQ(by_type["Throws"].errtype, "exception");
  EXPECT_EQ(by_type["Throws"].message, "boom");
  EXPECT_EQ(by_type["Nobody"].message, "No handler registered for job type Nobody");
  EXPECT_EQ(server.commands("ACK").size() + server.commands("FAIL").size(), jobs.size());
  EXPECT_EQ(run.stop(), 0);
  EXPECT_TRUE(run.logged("job failed: type=Throws jid="));
}

TEST(Manager, BadPayloadsAreFailedWhenTheyHaveAJid) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  Running run(server, {.concurrency = 1, .queues = {"default"}, .heartbeat = 60s});
  ASSERT_TRUE(server.waitFor(
      [&] { return !server.commands("BEAT").empty() && !server.commands("FETCH").empty(); }));
  // The next FETCH reply is replaced; the job pushed meanwhile is reserved under its jid.
  const std::string bad = R"({"jid":"badargs1","jobtype":"T","args":{}})";
  server.sendRaw(fmt::format("${}\r\n{}\r\n", bad.size(), bad));
  auto job = test_support::ReadPushedJob(R"({"jid":"badargs1","jobtype":"T","args":[]})");
  ASSERT_TRUE(job);
  ASSERT_TRUE(server.state().push(*job));  // through no connection, as sendRaw is pending
  ASSERT_TRUE(server.waitFor([&] { return server.state().retries().size() == 1; }));
  EXPECT_EQ(server.state().retries()[0].job.failure->errtype, "unreadable");
  EXPECT_EQ(server.state().retries()[0].job.failure->message,
            "could not read job: invalid job payload: args is not an array");
  server.sendRaw("$5\r\n[1,2]\r\n");
  ASSERT_TRUE(server.waitFor([&] { return run.logged("without a readable jid"); }));
  // The worker goes on fetching.
  const auto fetches = server.commands("FETCH").size();
  EXPECT_TRUE(server.waitFor([&] { return server.commands("FETCH").size() > fetches; }));
  EXPECT_EQ(run.stop(), 0);
}

// A server that hands out the same job without a jid on every FETCH meets growing pauses,
// one record each, not a tight loop of FETCHes.
TEST(Manager, JobsWithoutAJidPauseTheProcessor) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  server.answerAlways("FETCH", "$5\r\n[1,2]\r\n");
  Running run(server, {.concurrency = 1,
                       .queues = {"default"},
                       .heartbeat = 60s,
                       .reconnect_min = 100ms,
                       .reconnect_max = 400ms});
  auto pauses = [&] {
    std::size_t n = 0;
    for (const auto& l : run.lines()) n += l.find("without a readable jid") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(server.waitFor([&] { return pauses() >= 4; }));
  EXPECT_TRUE(run.logged("pausing 100 ms"));
  EXPECT_TRUE(run.logged("pausing 200 ms"));
  EXPECT_TRUE(run.logged("pausing 400 ms"));
  // One FETCH per pause (and the one in flight), so one record for each.
  const auto fetched = server.commands("FETCH").size();
  EXPECT_LE(fetched, pauses() + 1);
  // A readable answer ends the pauses.
  server.answerAlways("FETCH", "");
  const auto before = pauses();
  const auto fetches = server.commands("FETCH").size();
  ASSERT_TRUE(server.waitFor([&] { return server.commands("FETCH").size() >= fetches + 3; }));
  EXPECT_LE(pauses(), before + 1);
  EXPECT_EQ(run.stop(), 0);
}

// A greeting that asks for two billion hash rounds is refused at once, so the processors and
// the heartbeat stay free to hear the stop request.
TEST(Manager, RefusesAHugeHashCountAndStillStops) {
  test_support::FixedGreeter greeter("+HI {\"v\":2,\"s\":\"5a1t\",\"i\":2000000000}\r\n");
  ASSERT_NE(greeter.port(), 0) << "no loopback listener";
  ManagerOptions options{.concurrency = 2, .queues = {"default"}, .reconnect_min = 100ms};
  options.address = *ParseAddress(fmt::format("tcp://:pw@127.0.0.1:{}", greeter.port()));
  Running run(options);
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return run.logged("server asks for 2000000000 password hash iterations, more than 100000");
  }));
  EXPECT_EQ(run.stop(), 0);
}

TEST(Manager, ServerErrorRepliesAreLoggedAndTheWorkerGoesOn) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  server.failNext("FETCH", "injected fetch error");
  server.failNext("ACK", "injected ack error");
  Running run(
      server, {.concurrency = 1, .queues = {"default"}, .reconnect_min = 100ms}, [](Manager& m) {
        m.registerHandler("Ok", [](JobContext&, const nlohmann::json&) { return base::Ok(); });
      });
  ASSERT_TRUE(
      server.waitFor([&] { return run.logged("FETCH refused: ERR injected fetch error"); }));
  pushAll(server, {jobOf("Ok"), jobOf("Ok")});
  ASSERT_TRUE(server.waitFor([&] { return server.state().processed() == 1; }));
  EXPECT_TRUE(run.logged("ERR injected ack error"));
  EXPECT_EQ(run.stop(), 0);
}

TEST(Manager, StartsWhileTheServerIsAwayAndConnectsWhenItComes) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  const int port = server.port();
  server.stop();
  Running run(
      server,
      {.concurrency = 1, .queues = {"default"}, .reconnect_min = 100ms, .reconnect_max = 400ms},
      [](Manager& m) {
        m.registerHandler("Ok", [](JobContext&, const nlohmann::json&) { return base::Ok(); });
      });
  ASSERT_TRUE(server.waitFor([&] { return run.logged("connect: Connection refused"); }));
  ASSERT_TRUE(server.start(port));
  pushAll(server, {jobOf("Ok")});
  EXPECT_TRUE(server.waitFor([&] { return server.state().processed() == 1; }));
  EXPECT_EQ(run.stop(), 0);
}

TEST(Manager, FollowUpPushThroughTheLentConnection) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  std::atomic<int> throws{0};
  // The worker listens elsewhere, so the follow-up job stays where it was pushed.
  Running run(server, {.concurrency = 1, .queues = {"incoming"}}, [&](Manager& m) {
    m.registerHandler("DecryptNBIoTMessage", [](JobContext& ctx, const nlohmann::json& args) {
      auto next = NewJob("ParseNBIoTMessage", nlohmann::json::array({args[0]}));
      if (!next) return base::Status(base::Fail(next.error()));
      next->SetCustom("jobId", args[0]).SetCustom("serial", "12345");
      next->SetCustom("deviceType", "sensor").SetRetry(3);
      (void)ctx.withConnection([&](Client& c) { return c.push(*next); });
      return base::Ok();
    });
    m.registerHandler("Throwing", [&](JobContext& ctx, const nlohmann::json&) -> base::Status {
      ++throws;
      return ctx.withConnection([](Client&) -> base::Status { throw std::runtime_error("x"); });
    });
  });
  pushAll(server, {jobOf("DecryptNBIoTMessage", nlohmann::json::array({"m-1"}), "incoming")});
  ASSERT_TRUE(server.waitFor([&] { return server.state().processed() == 1; }));
  const auto queued = server.state().queue("default");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].jobtype, "ParseNBIoTMessage");
  EXPECT_EQ(queued[0].args, nlohmann::json::array({"m-1"}));
  EXPECT_EQ(queued[0].custom,
            (nlohmann::json{{"jobId", "m-1"}, {"serial", "12345"}, {"deviceType", "sensor"}}));
  EXPECT_EQ(queued[0].retry, 3);

  const auto accepted = server.accepted();
  for (int i = 0; i < 3; ++i) {
    pushAll(server, {jobOf("Throwing", nlohmann::json::array(), "incoming")});
  }
  ASSERT_TRUE(server.waitFor([&] { return server.state().failures() == 3; }));
  // The lent connections came back each time: no new ones beyond the three producers'.
  EXPECT_LE(server.accepted(), accepted + 3 + 1);
  EXPECT_EQ(run.stop(), 0);
}

TEST(Manager, ConcurrencyBoundAndStrictPriority) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<std::size_t> most_reserved{0};
  Gate release_busy;
  Running run(
      server, {.concurrency = 10, .queues = {"critical", "default", "bulk"}}, [&](Manager& m) {
        m.registerHandler("Slow", [&](JobContext&, const nlohmann::json&) {
          const int now = ++running;
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          const auto reserved = server.state().reservations().size();
          for (auto seen = most_reserved.load();
               reserved > seen && !most_reserved.compare_exchange_weak(seen, reserved);) {
          }
          std::this_thread::sleep_for(300ms);
          --running;
          return base::Ok();
        });
        m.registerHandler("Busy", [&](JobContext&, const nlohmann::json&) {
          ++running;
          release_busy.wait();
          --running;
          return base::Ok();
        });
        m.registerHandler("Mark", [](JobContext&, const nlohmann::json&) { return base::Ok(); });
      });
  std::vector<Job> slow;
  for (int i = 0; i < 30; ++i) slow.push_back(jobOf("Slow"));
  pushAll(server, slow);
  ASSERT_TRUE(server.waitFor([&] { return server.state().processed() == 30; }, 30s));
  EXPECT_EQ(most.load(), 10);
  EXPECT_LE(most_reserved.load(), 10u);

  std::vector<Job> busy;
  for (int i = 0; i < 10; ++i) busy.push_back(jobOf("Busy"));
  pushAll(server, busy);
  ASSERT_TRUE(server.waitFor([&] { return running.load() == 10; }));
  std::vector<Job> marks;
  for (int i = 0; i < 20; ++i) {
    marks.push_back(jobOf("Mark", nlohmann::json::array(), "bulk"));
    marks.back().SetCustom("name", fmt::format("bulk-{}", i));
  }
  marks.push_back(jobOf("Mark", nlohmann::json::array(), "critical"));
  marks.back().SetCustom("name", "critical");
  pushAll(server, marks);
  release_busy.open();
  ASSERT_TRUE(server.waitFor([&] { return server.state().processed() == 30 + 10 + 21; }));
  // Handed out by the server: the critical job before every bulk job still waiting.
  std::vector<std::string> mark_order;
  for (const auto& jid : server.state().handedOut()) {
    for (const auto& m : marks) {
      if (m.jid == jid) mark_order.push_back(m.custom["name"]);
    }
  }
  ASSERT_EQ(mark_order.size(), 21u);
  EXPECT_EQ(mark_order[0], "critical");
  for (const auto& cmd : server.commands("FETCH")) {
    ASSERT_EQ(cmd.payload, "critical default bulk");
  }
}

TEST(Manager, HeartbeatQuietThenTerminateFromTheServer) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  std::atomic<int> started{0};
  Gate finish;
  Running run(server, {.concurrency = 2, .queues = {"default"}, .heartbeat = 100ms},
              [&](Manager& m) {
                m.registerHandler("Held", [&](JobContext&, const nlohmann::json&) {
                  ++started;
                  finish.wait();
                  return base::Ok();
                });
              });
  const std::string wid = run.manager().wid();
  ASSERT_TRUE(server.waitFor([&] { return server.commands("BEAT").size() >= 3; }));
  for (const auto& beat : server.commands("BEAT")) {
    EXPECT_EQ(nlohmann::json::parse(beat.payload)["wid"], wid);
  }
  pushAll(server, {jobOf("Held"), jobOf("Held")});
  ASSERT_TRUE(server.waitFor([&] { return started.load() == 2; }));

  server.signal(wid, WorkerState::kQuiet);
  ASSERT_TRUE(server.waitFor([&] { return run.manager().state() == ProcessState::kQuiet; }));
  const auto fetches = server.commands("FETCH").size();
  finish.open();
  ASSERT_TRUE(server.waitFor([&] { return server.state().processed() == 2; }));
  const auto quiet_beats = [&] {
    std::size_t n = 0;
    for (const auto& b : server.commands("BEAT")) {
      n += nlohmann::json::parse(b.payload).value("current_state", "") == "quiet";
    }
    return n;
  };
  ASSERT_TRUE(server.waitFor([&] { return quiet_beats() >= 3; }));
  EXPECT_EQ(server.commands("FETCH").size(), fetches);
  EXPECT_TRUE(run.logged("quiet"));

  server.signal(wid, WorkerState::kTerminate);
  EXPECT_EQ(run.join(), 0);
  EXPECT_EQ(server.commands("FETCH").size(), fetches);
  EXPECT_TRUE(run.logged("shutting down"));
  EXPECT_TRUE(run.logged("done"));
}

TEST(Manager, UnknownWorkerRegistersAgain) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  Running run(server, {.concurrency = 1, .queues = {"default"}, .heartbeat = 100ms});
  ASSERT_TRUE(server.waitFor([&] { return server.state().workers().size() == 1; }));
  const auto hellos = server.commands("HELLO").size();
  server.failNext("BEAT", fmt::format("unknown worker {}", run.manager().wid()));
  ASSERT_TRUE(server.waitFor([&] { return run.logged("registering again"); }));
  EXPECT_TRUE(server.waitFor([&] { return server.commands("HELLO").size() > hellos; }));
  EXPECT_EQ(run.stop(), 0);
}

TEST(Manager, ShutdownFailsAJobThatIgnoresTheStopRequest) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> left{false};
  Gate never;
  Running run(server,
              {.concurrency = 1,
               .queues = {"default"},
               .shutdown_timeout = 200ms,
               .hard_stop_grace = 300ms},
              [&](Manager& m) {
                m.registerHandler("Stuck", [&](JobContext& ctx, const nlohmann::json&) {
                  saw_stop = test_support::WaitUntil([&] { return ctx.stopRequested(); });
                  never.wait();  // ignores it
                  left = true;
                  return base::Ok();
                });
              });
  pushAll(server, {jobOf("Stuck")});
  ASSERT_TRUE(server.waitFor([&] { return server.state().reservations().size() == 1; }));
  EXPECT_EQ(run.stop(), 0);
  EXPECT_TRUE(saw_stop.load());
  const auto retries = server.state().retries();
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].job.failure->message, "worker shut down before the job finished");
  never.open();  // the detached processor ends; its late result is not reported
  ASSERT_TRUE(server.waitFor([&] { return left.load(); }));
  EXPECT_EQ(server.state().processed(), 0);
}

TEST(Manager, SurvivesDroppedConnectionsAndAServerRestart) {
  FaktoryStandin server(StandinOptions{.fetch_wait = 300ms});
  ASSERT_TRUE(server.start(0));
  std::atomic<int> dials{0};
  Gate release;
  std::atomic<int> started{0};
  ManagerOptions options{.concurrency = 2, .queues = {"default"}, .heartbeat = 1000ms};
  options.dialer = [&](const ClientOptions& o) {
    ++dials;
    return Client::dial(o);
  };
  Running run(server, options, [&](Manager& m) {
    m.registerHandler("Held", [&](JobContext&, const nlohmann::json&) {
      ++started;
      release.wait();
      return base::Ok();
    });
    m.registerHandler("Quick", [](JobContext&, const nlohmann::json&) { return base::Ok(); });
  });
  pushAll(server, {jobOf("Held")});
  ASSERT_TRUE(server.waitFor([&] { return started.load() == 1; }));
  server.dropConnections();
  release.open();
  ASSERT_TRUE(server.waitFor([&] { return server.state().processed() == 1; }));
  EXPECT_TRUE(server.state().reservations().empty());

  server.stop();
  const int before = dials.load();
  std::this_thread::sleep_for(5s);  // the outage itself, not a wait for a result
  const int during = dials.load() - before;
  ASSERT_TRUE(server.start());
  const auto hellos = server.commands("HELLO").size();
  pushAll(server, {jobOf("Quick")});
  ASSERT_TRUE(server.waitFor([&] { return server.state().processed() == 2; }, 40s));
  // Back-off: about five attempts per processor at most, plus the heartbeat's ticks.
  EXPECT_LE(during, 2 * 5 + 6);
  EXPECT_GT(server.commands("HELLO").size(), hellos);
  ASSERT_TRUE(server.waitFor([&] { return server.state().workers().size() == 1; }));
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}  // namespace faktory
