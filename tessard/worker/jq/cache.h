#pragma once

// ProgramCache: compiled jq programs, keyed by their exact text, for the parse job.
//
//   auto program = jq::ProgramCache::Process().Get(definition.Data);
//   if (program.kind == jq::CompileKind::kParseError) ...
//   jq::Run run(program.lease->state(), input);   // the lease returns the state when it goes
//
// One jq_compile costs about 17 ms (libjq parses its whole builtin library every time) and a
// run 10 to 16 µs, so compiling for every job would cap the pipeline at a few hundred
// messages per second. A compile depends on the text alone (HOME is gone from the
// environment and $ENV is bound, see jq/program.h), so a cached outcome never differs from
// a fresh one; the job still fetches the definition every time, and a changed text is simply
// another key.
//
// Each entry keeps the outcome (with its messages, so a parse error stays one) and up to
// `idlePerText` idle compiled states; a job leases one, and a state in use by one job is
// never seen by another. The least recently used texts beyond `capacity` are dropped;
// states leased from a dropped entry are freed when their lease ends. Compiling happens
// outside the lock.
//
// Thread-safety: Get may be called from any number of threads at once; a Lease belongs to
// the thread that runs it.

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tessard/worker/jq/program.h"

namespace tessard::worker::jq {

class ProgramCache {
  struct Entry;

 public:
  explicit ProgramCache(std::size_t capacity = 256, std::size_t idlePerText = 10);
  ProgramCache(const ProgramCache&) = delete;
  ProgramCache& operator=(const ProgramCache&) = delete;

  // The cache of the process; destroyed at exit, so no job may still run then.
  static ProgramCache& Process();

  // A compiled state on loan; it goes back to its entry (or is freed) when the lease ends.
  class Lease {
   public:
    Lease(std::shared_ptr<Entry> entry, std::unique_ptr<State> state, ProgramCache& cache);
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();
    [[nodiscard]] State& state() { return *state_; }

   private:
    std::shared_ptr<Entry> entry_;
    std::unique_ptr<State> state_;
    ProgramCache* cache_;
  };

  struct Program {
    CompileKind kind = CompileKind::kOk;
    std::string messages;
    std::optional<Lease> lease;  // set when kind is kOk
  };

  [[nodiscard]] Program Get(std::string_view text);

  // jq_compile calls so far, and the texts held.
  [[nodiscard]] std::size_t compiles() const { return compiles_; }
  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    CompileKind kind = CompileKind::kOk;
    std::string messages;
    std::string compiledText;  // the variant Compile chose, for further states
    std::vector<std::unique_ptr<State>> idle;
  };

  void giveBack(const std::shared_ptr<Entry>& entry, std::unique_ptr<State> state);
  // Under mu_: marks `key` as used last.
  void touch(std::list<std::string>::iterator it);

  const std::size_t capacity_;
  const std::size_t idlePerText_;
  std::atomic<std::size_t> compiles_ = 0;

  mutable std::mutex mu_;         // guards everything below and every entry's idle states
  std::list<std::string> order_;  // most recently used first
  struct Slot {
    std::shared_ptr<Entry> entry;
    std::list<std::string>::iterator position;
  };
  std::unordered_map<std::string, Slot> entries_;
};

}  // namespace tessard::worker::jq
