/*
 * Runs jq definitions in separate runner processes and pools the idle ones. spawnRunner starts a
 * process with its socket end on descriptor 3, and lease and giveBack hand processes out and take
 * them back, with idle_ and started_ guarded by mu_. Start must come first for a Session: it sends
 * one kRun frame and reads the kCompiled answer. Each Next then asks with kNext when nothing is
 * owed and checks the one output frame it reads. Any failure ends the process through EndRunner,
 * which closes the socket, waits for the exit or kills, reaps, and words the exit status. The
 * session keeps that wording in failure_.
 */
#include "tessard/worker/jq/isolated/runner_pool.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tessard/worker/jq/frame.h"

namespace tessard::worker::jq {
namespace {

// The descriptor number the child finds its socket end on.
constexpr int kRunnerSocket = 3;
// How long a runner that closed its socket may take to end before it is killed.
constexpr int kEndMillis = 5000;

// Turns a wait status into the words after "jq program ended: ". For example, exit 3 gives "out of
// memory" and SIGSEGV gives "killed by signal 11".
std::string described(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == kOutOfMemoryStatus) return "out of memory";
    return fmt::format("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Whether an idle runner's socket shows its end (or an answer nobody asked for).
bool looksEnded(const Runner& runner) {
  // A zero timeout makes this a check, not a wait. Readable data, hangup, error, and a failing
  // poll (-1) all count as ended.
  pollfd p{.fd = runner.fd, .events = POLLIN | POLLRDHUP, .revents = 0};
  return ::poll(&p, 1, 0) != 0;
}

std::unique_ptr<Runner> spawnRunner(const std::vector<std::string>& command, std::string* error) {
  if (command.empty()) {
    *error = "no runner program";
    return nullptr;
  }
  int sv[2];
  // Both ends are close-on-exec, so the worker's end never leaks into this or any other spawned
  // child. The adddup2 below gives the child a descriptor 3 without that flag.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *error = fmt::format("socketpair: {}", ::strerror(errno));
    return nullptr;
  }
  // When the child's end is already 3, it is moved to 4 or above first, so that the dup2 back onto
  // 3 clears close-on-exec.
  if (sv[1] == kRunnerSocket) {
    // dup2 onto itself would keep close-on-exec set.
    const int moved = ::fcntl(sv[1], F_DUPFD_CLOEXEC, kRunnerSocket + 1);
    ::close(sv[1]);
    sv[1] = moved;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, sv[1], kRunnerSocket);
  // Standard input and output go to /dev/null, while standard error stays the worker's.
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of its own (a terminal's Ctrl-C is the worker's to handle), no blocked
  // signals, and the default action for those the worker may have changed.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // A group id of 0 makes the child's own pid its group id.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGTSTP, SIGHUP, SIGQUIT, SIGCHLD}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv;
  // The pointers stay valid because `command` outlives the spawn. posix_spawn takes argv[0] as a
  // path and does no PATH search.
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // No environment: a definition has nothing to find there (the job server's password, say).
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &files, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  ::close(sv[1]);
  if (spawned != 0) {
    ::close(sv[0]);
    *error = fmt::format("{}: {}", command[0], ::strerror(spawned));
    return nullptr;
  }
  auto runner = std::make_unique<Runner>();
  runner->pid = pid;
  runner->fd = sv[0];
  // This stays -1 when pidfd_open fails; EndRunner then kills at once instead of waiting.
  runner->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return runner;
}

}  // namespace

// The socket is closed first so that a runner that is reading it sees end of stream and can exit
// on its own. Without `kill`, the pidfd is polled for up to kEndMillis. A runner that has not
// ended by then is sent SIGKILL, and the reap then gives described(status).
std::string EndRunner(Runner& runner, bool kill) {
  closeFd(runner.fd);
  if (runner.pid <= 0) return "ended";
  bool ended = false;
  if (!kill && runner.pidfd >= 0) {
    pollfd p{.fd = runner.pidfd, .events = POLLIN, .revents = 0};
    int ready;
    // A signal restarts the poll with the full kEndMillis.
    while ((ready = ::poll(&p, 1, kEndMillis)) < 0 && errno == EINTR) {
    }
    ended = ready > 0;
  }
  if (!ended) ::kill(runner.pid, SIGKILL);
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(runner.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  closeFd(runner.pidfd);
  runner.pid = -1;
  // When waitpid fails, no status is known and the words are just "ended".
  return waited < 0 ? "ended" : described(status);
}

// Session

Session::Session(RunnerPool& pool, std::unique_ptr<Runner> runner, std::function<bool()> stop)
    : pool_(&pool), runner_(std::move(runner)), stop_(std::move(stop)) {}

// The moved-from session keeps a null runner_, so its destructor neither returns nor ends
// anything.
Session::Session(Session&& other) noexcept
    : pool_(other.pool_),
      runner_(std::move(other.runner_)),
      stop_(std::move(other.stop_)),
      kind_(other.kind_),
      messages_(std::move(other.messages_)),
      failure_(std::move(other.failure_)),
      pending_(other.pending_),
      ended_(other.ended_) {}

// With nothing owed, the socket sits at a frame boundary and the runner can serve another session.
// An unread answer would otherwise reach the next session as its own, so such a runner is killed
// instead.
Session::~Session() {
  if (!runner_) return;
  if (pending_ == 0) {
    pool_->giveBack(std::move(runner_));
  } else {
    EndRunner(*runner_, true);
  }
}

// With killFirst, the given reason is reported, because the exit status would only say signal 9.
// Without it, the runner is left to exit and its own status is the reason. failure_ makes every
// later Next repeat this kAbort.
Step Session::abort(const std::string& why, bool killFirst) {
  std::string how = why;
  if (runner_) {
    const std::string end = EndRunner(*runner_, killFirst);
    if (!killFirst) how = end;
    runner_.reset();
  }
  failure_ = "jq program ended: " + how;
  return Step{Step::kAbort, {}, *failure_};
}

// A closed connection means the runner ended by itself, so its exit status (signal 11, out of
// memory) tells why. A stop or a malformed frame gets it killed.
Step Session::readFailed(const base::Error& error) {
  const std::string& why = error.Own();
  if (why == "stopped") return abort("stopped by the worker's shutdown", true);
  if (why == "connection closed" || why == "connection closed inside a frame") {
    return abort("", false);  // it ended: how is its exit status
  }
  return abort(fmt::format("bad answer ({})", error.Text()), true);
}

Step Session::Next() {
  using Ready = alarm::ReadyOutput;
  if (failure_) return Step{Step::kAbort, {}, *failure_};
  if (ended_ || !runner_) return {};
  // After Start with an input, pending_ is already 1, because the runner sends the first output
  // unasked; only later outputs need a kNext.
  if (pending_ == 0) {
    if (auto sent = WriteFrame(runner_->fd, FrameKind::kNext, ""); !sent) {
      return abort("", false);
    }
    ++pending_;
  }
  auto frame = ReadFrame(runner_->fd, kMaxFramePayload, stop_);
  if (!frame) return readFailed(frame.error());
  // Every answer that is read is subtracted here, so pending_ is 0 whenever no request is out.
  --pending_;
  std::string& payload = frame->payload;
  switch (frame->kind) {
    case FrameKind::kValue:
    case FrameKind::kFlagged: {
      Ready ready;
      if (frame->kind == FrameKind::kFlagged) {
        // The flags line comes first. For example, "5 0\n{...}" gives digital 5 and analogue 0,
        // and the payload becomes "{...}".
        const auto line = payload.find('\n');
        long long digital = 0;
        long long analogue = 0;
        if (line == std::string::npos ||
            std::sscanf(payload.c_str(), "%lld %lld", &digital, &analogue) != 2) {
          return abort("bad answer (flags without their words)", true);
        }
        ready.digital = digital;
        ready.analogue = analogue;
        payload.erase(0, line + 1);
      }
      // What is stored must be JSON, whatever a broken runner sends.
      if (!nlohmann::json::accept(payload)) {
        return abort("bad answer (an output that is not JSON)", true);
      }
      ready.text = std::move(payload);
      return Step{Step::kOutput, std::move(ready), {}};
    }
    case FrameKind::kUnusable: {
      // The first byte is the ReadyOutput::Kind and the rest is the reason; an empty payload
      // becomes -1 and is refused.
      const int kind = payload.empty() ? -1 : static_cast<int>(payload[0]);
      if (kind != Ready::kNotObject && kind != Ready::kBadFlags && kind != Ready::kUnwritable) {
        return abort("bad answer (an unusable output of no known kind)", true);
      }
      return Step{Step::kOutput, Ready{static_cast<Ready::Kind>(kind), payload.substr(1), {}, {}},
                  {}};
    }
    // kError and kEnd leave pending_ at 0, so the runner goes back to the pool. Any later Next
    // returns a default Step, whose kind is kEnd.
    case FrameKind::kError:
      ended_ = true;
      return Step{Step::kError, {}, std::move(payload)};
    case FrameKind::kEnd:
      ended_ = true;
      return {};
    default:
      return abort(fmt::format("bad answer (a frame of kind {} for an output)",
                               static_cast<char>(frame->kind)),
                   true);
  }
}

// RunnerPool

RunnerPool::RunnerPool(std::vector<std::string> command, std::size_t maxIdle)
    : command_(std::move(command)), maxIdle_(maxIdle) {}

// The idle runners are taken out under the lock and ended outside it. With every socket closed
// first, their kEndMillis waits overlap instead of adding up.
RunnerPool::~RunnerPool() {
  std::vector<std::unique_ptr<Runner>> idle;
  {
    std::lock_guard lock(mu_);
    idle.swap(idle_);
  }
  // Every socket closed first, so that the runners end side by side.
  for (auto& r : idle) closeFd(r->fd);
  for (auto& r : idle) EndRunner(*r, false);
}

RunnerPool& RunnerPool::Process() {
  static RunnerPool* const pool = new RunnerPool();
  return *pool;
}

// The order of choice is a runner next to this executable when that file is executable, then the
// build-tree path, then the bare name.
std::vector<std::string> RunnerPool::DefaultCommand() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = self.parent_path() / "tessard-jq-runner";
    if (::access(beside.c_str(), X_OK) == 0) return {beside.string()};
  }
#ifdef TESSARD_JQ_RUNNER
  return {TESSARD_JQ_RUNNER};
#else
  return {"tessard-jq-runner"};
#endif
}

std::size_t RunnerPool::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

std::vector<pid_t> RunnerPool::idlePids() const {
  std::lock_guard lock(mu_);
  std::vector<pid_t> out;
  for (const auto& r : idle_) out.push_back(r->pid);
  return out;
}

// Runners come off the back of the pool, last returned first. The lock is held only to pop one,
// and liveness is checked outside it. Dead runners are reaped and skipped until a live one is
// found or the pool is empty, and only then is a new process spawned; started_ counts spawns that
// succeeded.
std::unique_ptr<Runner> RunnerPool::lease(std::string* error) {
  for (;;) {
    std::unique_ptr<Runner> runner;
    {
      std::lock_guard lock(mu_);
      if (idle_.empty()) break;
      runner = std::move(idle_.back());
      idle_.pop_back();
    }
    if (!looksEnded(*runner)) return runner;
    EndRunner(*runner, true);  // died while idle: replaced below
  }
  auto fresh = spawnRunner(command_, error);
  if (fresh) {
    std::lock_guard lock(mu_);
    ++started_;
  }
  return fresh;
}

void RunnerPool::giveBack(std::unique_ptr<Runner> runner) {
  {
    std::lock_guard lock(mu_);
    // Past maxIdle_ (16 by default) the runner is ended instead. That happens outside the lock,
    // because it may wait up to kEndMillis.
    if (idle_.size() < maxIdle_) {
      idle_.push_back(std::move(runner));
      return;
    }
  }
  EndRunner(*runner, false);
}

Session RunnerPool::Start(const RunParts& parts, std::function<bool()> stop) {
  std::string error;
  auto runner = lease(&error);
  Session session(*this, std::move(runner), std::move(stop));
  // When the lease failed, the session has no runner; its Next gives this failure as a kAbort, and
  // its destructor does nothing.
  if (!session.runner_) {
    session.failure_ = "jq program ended: cannot start the jq runner: " + error;
    return session;
  }
  const std::string request = RunRequest(parts);
  if (request.size() > kMaxFramePayload) {
    session.abort(fmt::format("program and input larger than {} bytes", kMaxFramePayload), true);
    return session;
  }
  if (auto sent = WriteFrame(session.runner_->fd, FrameKind::kRun, request); !sent) {
    session.abort("", false);
    return session;
  }
  // The kCompiled answer is owed.
  session.pending_ = 1;
  auto frame = ReadFrame(session.runner_->fd, kMaxFramePayload, session.stop_);
  if (!frame) {
    session.readFailed(frame.error());
    return session;
  }
  // The compile byte must lie between 0 and kCompileError.
  const auto kind = frame->payload.empty() ? -1 : static_cast<int>(frame->payload[0]);
  if (frame->kind != FrameKind::kCompiled || kind < 0 ||
      kind > static_cast<int>(CompileKind::kCompileError)) {
    session.abort("bad answer (no compile outcome)", true);
    return session;
  }
  session.kind_ = static_cast<CompileKind>(kind);
  session.messages_ = frame->payload.substr(1);
  // A run happens only for a program that compiled and was given an input; its first output is
  // then already owed. In every other case, nothing is owed and the runner returns to the pool
  // when the session ends.
  const bool runs = session.kind_ == CompileKind::kOk && !parts.payloadJson.empty();
  session.pending_ = runs ? 1 : 0;
  if (!runs) session.ended_ = true;
  return session;
}

}  // namespace tessard::worker::jq
