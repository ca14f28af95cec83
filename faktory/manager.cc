#include "faktory/manager.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "base/signal_pipe.h"
#include "faktory/client.h"
#include "faktory/pool.h"

namespace faktory {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstReportPause = std::chrono::milliseconds(100);
constexpr auto kLongestReportPause = std::chrono::milliseconds(5000);
constexpr auto kLongestStartupJitter = std::chrono::milliseconds(2100);

// One line per level of the error's chain, outermost first.
std::vector<std::string> causeLines(const base::Error& error) {
  std::vector<std::string> lines;
  for (const base::Error* e = &error; e != nullptr && lines.size() < kMaxBacktrace;
       e = e->Cause()) {
    lines.push_back(e->Own());
  }
  return lines;
}

std::int64_t residentKiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long size = 0;
  long resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * (::sysconf(_SC_PAGESIZE) / 1024) : 0;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// A job that names no jid cannot be reported at all.
bool unreadable(const FetchedJob& fetched) { return !fetched.job && fetched.jid.empty(); }

}  // namespace

struct Manager::Core {
  // A fetched job until its one report is sent: whoever claims it first reports it.
  struct InFlight {
    std::string jid;
    std::string jobtype;
    std::atomic<bool> claimed{false};
    bool claim() { return !claimed.exchange(true); }
  };

  explicit Core(ManagerOptions o)
      : options(std::move(o)), log(options.log), identity(ProcessIdentity(options.labels)) {
    if (options.concurrency == 0) options.concurrency = 1;
  }

  ManagerOptions options;
  WorkerLog log;
  Identity identity;
  std::map<std::string, Handler> handlers;
  std::unique_ptr<Pool> pool;
  std::atomic<ProcessState> state{ProcessState::kRunning};
  std::atomic<bool> stop_requested{false};

  std::mutex mu;  // guards what follows; `changed` signals any change of it or of `state`
  std::condition_variable changed;
  std::size_t active = 0;
  bool finished = false;
  std::uint64_t next_slot = 0;
  std::map<std::uint64_t, std::shared_ptr<InFlight>> in_flight;

  void setState(ProcessState to) {
    ProcessState from = state.load();
    while (static_cast<int>(from) < static_cast<int>(to)) {
      if (state.compare_exchange_weak(from, to)) {
        if (to == ProcessState::kQuiet) {
          log.Info("faktory worker {} quiet: fetching no more jobs", identity.wid);
        } else {
          log.Info("faktory worker {} shutting down", identity.wid);
        }
        std::lock_guard lock(mu);
        changed.notify_all();
        return;
      }
    }
  }

  // Waits `d`, or less once the process is no longer running; false then.
  bool pauseWhileRunning(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !changed.wait_for(lock, d, [&] { return state.load() != ProcessState::kRunning; });
  }

  void processor(std::size_t index);
  void runJob(FetchedJob fetched);
  void report(InFlight& job, std::optional<FailReport> failure);
  void heartbeat();
  void beatOnce();
  void hardStop();
};

void Manager::Core::processor(std::size_t index) {
  if (options.startup_jitter) {
    thread_local std::mt19937 gen{std::random_device{}()};
    const auto wait = std::chrono::milliseconds(
        std::uniform_int_distribution<long>(0, kLongestStartupJitter.count())(gen));
    pauseWhileRunning(wait);
  }
  std::chrono::milliseconds backoff{0};
  while (state.load() == ProcessState::kRunning) {
    std::optional<base::Error> failed;
    std::optional<FetchedJob> fetched;
    {
      auto lease = pool->borrow();
      if (!lease) {
        failed = lease.error();
      } else {
        auto got = (*lease)->fetch(options.queues);
        if (got) {
          fetched = std::move(*got);
        } else if ((*lease)->broken()) {
          failed = got.error();
        } else {
          // An error reply: the connection is fine, the server is not. Pause like a
          // network failure would, so a persistent refusal is not a tight loop.
          log.Error("processor {}: FETCH refused: {}", index, got.error());
          pauseWhileRunning(options.reconnect_min);
          continue;
        }
      }
    }
    if (failed || (fetched && unreadable(*fetched))) {
      backoff = backoff.count() == 0 ? options.reconnect_min
                                     : std::min(backoff * 2, options.reconnect_max);
      if (!failed) {
        // Without a jid the job cannot be FAILed, and the server may hand it out again at
        // once: pause as after a network failure, one record per pause.
        log.Error("processor {}: dropped a fetched job without a readable jid: {}; pausing {} ms",
                  index, fetched->job.error(), backoff.count());
      } else if (backoff == options.reconnect_min) {
        log.Error("processor {}: {}; retrying", index, *failed);
      }
      pauseWhileRunning(backoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    // A job already fetched is run even when the state changed meanwhile.
    if (fetched) runJob(std::move(*fetched));
  }
}

void Manager::Core::runJob(FetchedJob fetched) {
  auto flight = std::make_shared<InFlight>();
  flight->jid = fetched.jid;
  if (fetched.job) flight->jobtype = fetched.job->jobtype;
  std::uint64_t slot;
  {
    std::lock_guard lock(mu);
    slot = ++next_slot;
    in_flight[slot] = flight;
  }
  std::optional<FailReport> failure;
  if (!fetched.job) {
    // The server applies its retry rules to a job it is told could not be read.
    failure = FailReport{.jid = fetched.jid,
                         .errtype = "unreadable",
                         .message = "could not read job: " + fetched.job.error().Text(),
                         .backtrace = {}};
  } else {
    const Job& job = *fetched.job;
    auto handler = handlers.find(job.jobtype);
    if (handler == handlers.end()) {
      failure = FailReport{.jid = job.jid,
                           .errtype = "unknown",
                           .message = "No handler registered for job type " + job.jobtype,
                           .backtrace = {}};
    } else {
      JobContext ctx(job, *pool, stop_requested);
      try {
        auto st = handler->second(ctx, job.args);
        if (!st) {
          failure = FailReport{.jid = job.jid,
                               .errtype = "unknown",
                               .message = st.error().Text(),
                               .backtrace = causeLines(st.error())};
        }
      } catch (const std::exception& e) {
        failure = FailReport{
            .jid = job.jid, .errtype = "exception", .message = e.what(), .backtrace = {}};
      } catch (...) {
        failure = FailReport{.jid = job.jid,
                             .errtype = "exception",
                             .message = "unknown exception",
                             .backtrace = {}};
      }
    }
  }
  if (failure) {
    log.Error("job failed: type={} jid={}: {}", flight->jobtype, flight->jid, failure->message);
  }
  if (flight->claim()) report(*flight, std::move(failure));
  std::lock_guard lock(mu);
  in_flight.erase(slot);
}

void Manager::Core::report(InFlight& job, std::optional<FailReport> failure) {
  const auto deadline = Clock::now() + options.report_retry_for;
  auto pause = std::chrono::milliseconds(kFirstReportPause);
  for (int attempt = 1;; ++attempt) {
    auto lease = pool->borrow();
    std::optional<base::Error> error;
    if (!lease) {
      error = lease.error();
    } else {
      auto st = failure ? (*lease)->fail(*failure) : (*lease)->ack(job.jid);
      if (st) return;
      const auto& reply = (*lease)->serverError();
      if (reply) {
        // A FAIL repeated after a lost reply finds the job already failed.
        if (failure && attempt > 1 && reply->text.rfind("Job not found", 0) == 0) return;
        log.Error("{} of job {} refused: {}", failure ? "FAIL" : "ACK", job.jid, st.error());
        return;
      }
      error = st.error();
    }
    if (Clock::now() + pause > deadline) {
      log.Error("gave up reporting job {} after {} tries: {}", job.jid, attempt, *error);
      return;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(kLongestReportPause));
  }
}

void Manager::Core::beatOnce() {
  auto lease = pool->borrow();
  if (!lease) return;  // the next tick tries again
  const ProcessState now = state.load();
  const std::string_view current = now == ProcessState::kQuiet       ? "quiet"
                                   : now == ProcessState::kTerminate ? "terminate"
                                                                     : "";
  auto reply = (*lease)->beat(current, residentKiB());
  if (reply) {
    if (*reply == ServerState::kQuiet) setState(ProcessState::kQuiet);
    if (*reply == ServerState::kTerminate) setState(ProcessState::kTerminate);
    return;
  }
  const auto& server = (*lease)->serverError();
  if (server && server->text.rfind("unknown worker", 0) == 0) {
    // The server lost our registration; a fresh connection says HELLO again.
    log.Error("heartbeat: {}; registering again", reply.error());
    (*lease)->close();
  }
}

void Manager::Core::heartbeat() {
  for (;;) {
    beatOnce();
    std::unique_lock lock(mu);
    if (changed.wait_for(lock, options.heartbeat, [&] { return finished; })) return;
  }
}

void Manager::Core::hardStop() {
  std::vector<std::shared_ptr<InFlight>> left;
  {
    std::lock_guard lock(mu);
    for (auto& [slot, job] : in_flight) left.push_back(job);
  }
  for (auto& job : left) {
    if (!job->claim()) continue;
    log.Error("job failed: type={} jid={}: worker shut down before the job finished", job->jobtype,
              job->jid);
    report(*job, FailReport{.jid = job->jid,
                            .errtype = "shutdown",
                            .message = "worker shut down before the job finished",
                            .backtrace = {}});
  }
}

Manager::Manager(ManagerOptions options) : core_(std::make_shared<Core>(std::move(options))) {}

Manager::~Manager() = default;

void Manager::registerHandler(std::string job_type, Handler handler) {
  core_->handlers[std::move(job_type)] = std::move(handler);
}

void Manager::quiet() { core_->setState(ProcessState::kQuiet); }
void Manager::terminate() { core_->setState(ProcessState::kTerminate); }
ProcessState Manager::state() const { return core_->state.load(); }
const std::string& Manager::wid() const { return core_->identity.wid; }

std::size_t Manager::idleConnections() const {
  std::lock_guard lock(core_->mu);
  return core_->pool ? core_->pool->idle() : 0;
}

int Manager::run() {
  Core& c = *core_;
  auto address =
      c.options.address ? base::Result<Address>(*c.options.address) : AddressFromEnvironment();
  if (!address) {
    c.log.Error("faktory worker cannot start: {}", address.error());
    return 1;
  }
  std::unique_ptr<base::SignalPipe> signals;
  std::thread signal_thread;
  if (c.options.handle_signals) {
    auto installed = base::SignalPipe::Install({SIGINT, SIGTERM, SIGTSTP});
    if (!installed) {
      c.log.Error("faktory worker cannot start: {}", installed.error());
      return 1;
    }
    signals = std::move(*installed);
    signal_thread = std::thread([&c, pipe = signals.get()] {
      while (auto sig = pipe->Wait()) {
        if (*sig == SIGTSTP) c.setState(ProcessState::kQuiet);
        if (*sig == SIGINT || *sig == SIGTERM) c.setState(ProcessState::kTerminate);
      }
    });
  }
  {
    std::lock_guard lock(c.mu);
    c.pool = std::make_unique<Pool>(
        ClientOptions{
            .address = *address, .identity = c.identity, .transport = c.options.transport},
        c.options.concurrency + 2, c.options.dialer);
    c.active = c.options.concurrency;
  }
  c.log.Info("faktory worker {} starting: {} processors, queues {}", c.identity.wid,
             c.options.concurrency, joined(c.options.queues));

  std::thread heart([core = core_] { core->heartbeat(); });
  std::vector<std::thread> processors;
  for (std::size_t i = 0; i < c.options.concurrency; ++i) {
    processors.emplace_back([core = core_, i] {
      core->processor(i);
      std::lock_guard lock(core->mu);
      --core->active;
      core->changed.notify_all();
    });
  }

  std::unique_lock lock(c.mu);
  c.changed.wait(lock, [&] { return c.state.load() == ProcessState::kTerminate; });
  const auto soft = Clock::now() + c.options.shutdown_timeout;
  bool done = c.changed.wait_until(lock, soft, [&] { return c.active == 0; });
  if (!done) {
    c.stop_requested = true;
    done =
        c.changed.wait_until(lock, soft + c.options.hard_stop_grace, [&] { return c.active == 0; });
  }
  lock.unlock();
  if (!done) c.hardStop();

  {
    std::lock_guard guard(c.mu);
    c.finished = true;
    c.changed.notify_all();
  }
  heart.join();
  for (auto& t : processors) {
    // Processors still inside a handler that ignored the stop request keep the core alive
    // on their own; their late results are not reported again.
    if (done) {
      t.join();
    } else {
      t.detach();
    }
  }
  c.pool->closeIdle();
  if (signals) {
    signals->Interrupt();
    signal_thread.join();
  }
  c.log.Info("faktory worker {} done", c.identity.wid);
  return 0;
}

}  // namespace faktory
