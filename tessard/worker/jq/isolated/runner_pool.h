#pragma once

// RunnerPool: jq runner processes (jq/runner) for the parse job, so that a definition that
// overflows the stack, floods memory or crashes libjq fails its own job and nothing else.
//
//   auto session = jq::RunnerPool::Process().Start({program, bitmask, payload, input}, stop);
//   if (session.kind() == jq::CompileKind::kParseError) ...   // session.messages()
//   for (jq::Step step = session.Next(); ...)                 // each output made ready
//
// A session leases one idle runner, or starts one (posix_spawn of the runner program, its
// socket on descriptor 3, an empty environment, a process group of its own), sends the
// program and the input in one frame, and reads the compile outcome; the runner has then
// already begun the run, and Next takes its outputs one by one. Each runner keeps its own
// cache of compiled programs, and an idle runner goes back to the pool at the end of its
// session, so at most as many runners live as sessions run at once.
//
// A runner that ends during a session (its stack overflowed, it passed its memory bound, it
// crashed), answers something that is not a frame, or is told to stop, is ended and reaped,
// and the session says how, as a Step of kind kAbort, "jq program ended: out of memory",
// "...: killed by signal 11", "...: exit status 1", "...: bad answer (<why>)" or "...: stopped
// by the worker's shutdown"; the next session starts a fresh runner. A runner that died while
// idle is found dead when leased and replaced. A session that ends with an answer still
// pending (its outputs not read to the end of what was asked) ends its runner too.
//
// `stop` is asked a few times a second while a session waits for its runner; when it says
// yes the runner is killed, so that a worker's shutdown ends a run that would never end.
//
// Thread-safety: Start may be called from any number of threads; a Session belongs to one
// thread. The pool must outlive its sessions; destroying it ends the idle runners.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tessard/worker/alarm/ready_output.h"
#include "tessard/worker/jq/frame.h"
#include "tessard/worker/jq/program.h"

namespace tessard::worker::jq {

// What a run yields next, each output made ready for the store where it ran.
struct Step {
  enum Kind { kOutput, kError, kEnd, kAbort } kind = kEnd;
  alarm::ReadyOutput output;  // kOutput
  std::string error;          // kError: the jq error's message; kAbort: how the runner ended
};

class RunnerPool;

// One runner process and the worker's end of its socket.
struct Runner {
  pid_t pid = -1;
  int fd = -1;     // the socket
  int pidfd = -1;  // tells when the process has ended
};

class Session {
 public:
  Session(Session&& other) noexcept;
  Session& operator=(Session&&) = delete;
  ~Session();

  // The compile outcome; kOk when the runner failed (then Next gives the kAbort at once).
  [[nodiscard]] CompileKind kind() const { return kind_; }
  [[nodiscard]] const std::string& messages() const { return messages_; }
  // Set when the runner failed before it told the compile outcome.
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

  // The run's next step (the session was started with an input).
  [[nodiscard]] Step Next();

 private:
  friend class RunnerPool;
  Session(RunnerPool& pool, std::unique_ptr<Runner> runner, std::function<bool()> stop);
  // Ends the runner and gives the kAbort of how it went.
  Step abort(const std::string& why, bool killFirst);
  // The kAbort of a frame that could not be read.
  Step readFailed(const base::Error& error);

  RunnerPool* pool_;
  std::unique_ptr<Runner> runner_;
  std::function<bool()> stop_;
  CompileKind kind_ = CompileKind::kOk;
  std::string messages_;
  std::optional<std::string> failure_;
  int pending_ = 0;     // answers the runner still owes
  bool ended_ = false;  // the run said kError or kEnd
};

class RunnerPool {
 public:
  // `command`: the runner program and its arguments; by default the runner beside this
  // program (or the one of the build tree).
  explicit RunnerPool(std::vector<std::string> command = DefaultCommand(),
                      std::size_t maxIdle = 16);
  RunnerPool(const RunnerPool&) = delete;
  RunnerPool& operator=(const RunnerPool&) = delete;
  ~RunnerPool();

  // The pool of the process. Never destroyed: a job thread still in a session at exit keeps
  // using it; its runners end with the process (their socket closes).
  static RunnerPool& Process();
  [[nodiscard]] static std::vector<std::string> DefaultCommand();

  // Compiles `request.program` in a runner and, when the request has an input, starts the
  // run over it.
  [[nodiscard]] Session Start(const RunParts& request, std::function<bool()> stop = {});

  // Runners started so far, and the process ids of the idle ones (for tests).
  [[nodiscard]] std::size_t started() const;
  [[nodiscard]] std::vector<pid_t> idlePids() const;

 private:
  friend class Session;
  [[nodiscard]] std::unique_ptr<Runner> lease(std::string* error);
  void giveBack(std::unique_ptr<Runner> runner);

  const std::vector<std::string> command_;
  const std::size_t maxIdle_;
  mutable std::mutex mu_;  // guards the two below
  std::vector<std::unique_ptr<Runner>> idle_;
  std::size_t started_ = 0;
};

// Ends a runner: SIGKILL unless it has ended already, then reaped; what its end was, as the
// words after "jq program ended: " ("killed by signal 9" when it was killed here).
std::string EndRunner(Runner& runner, bool kill);

}  // namespace tessard::worker::jq
