#pragma once

// A definition's jq program, compiled once into a jq state that runs it many times.
//
//   auto compiled = jq::Compile(definition.Data);        // one jq_compile, about 17 ms
//   if (compiled.kind == jq::CompileKind::kParseError) ...   // compiled.messages say why
//   jq::Run run(*compiled.state, input);
//   for (auto out = run.Next(); out.kind != jq::Output::kEnd; out = run.Next()) ...
//
// What a program can reach is narrowed at compile time: every text gets the prelude of
// jq/valid.h (`valid`, and `env` and `stderr` shadowed), `$ENV` is bound to {} (libjq would
// fill it from the process environment, which holds FAKTORY_URL with its password), and
// the library path is empty, so `import` and `include` load no file. libjq's own printing to
// standard error is replaced by callbacks that keep the messages.
//
// An empty program (nothing, or only blanks and "#" comments) is the identity, ".". A program
// made only of definitions does not parse once `$ENV` is bound in front of it; it is then
// compiled as it is, after the prelude, and is the identity too, so `$ENV` stays unreachable.
//
// Parse errors and compile errors (an unknown function or variable, a break without its
// label, a module) are told apart by the first message, because libjq reports both through
// the same callback; the job reports them at different steps.
//
// A run has no time limit: libjq offers no way to interrupt one.
//
// Thread-safety: a State runs one program on one thread at a time (the cache of
// jq/cache.h leases it to one job); different States may run on different threads at once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <jq.h>
}

#include "tessard/worker/jq/value.h"

namespace tessard::worker::jq {

enum class CompileKind { kOk, kParseError, kCompileError };

struct Compiled;

// One compiled program with its callbacks' context. Made by Compile only.
class State {
 public:
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

 private:
  friend Compiled CompileText(const std::string& text);
  friend class Run;
  State();

  static void onError(void* self, jv message);
  static void onDebug(void* self, jv value);
  static jv onInput(jq_state* jq, void* self);

  jq_state* jq_ = nullptr;
  std::vector<std::string> messages_;  // of the compile
  bool validPending_ = false;          // a `valid` answer waits for its `input`
  Value validResult_;
};

struct Compiled {
  CompileKind kind = CompileKind::kOk;
  // The first line of each message libjq gave, joined by "; " (empty when it compiled).
  std::string messages;
  // The text handed to libjq, prelude and all; compiling it again gives the same outcome.
  std::string text;
  // Set when kind is kOk.
  std::unique_ptr<State> state;
};

// Compiles a definition's program text as described above.
[[nodiscard]] Compiled Compile(std::string_view program);
// Compiles an exact text (one that Compile chose before), without the choice of variants.
[[nodiscard]] Compiled CompileText(const std::string& text);

// What a run yields next.
struct Output {
  enum Kind { kValue, kError, kEnd } kind = kEnd;
  Value value;        // kValue
  std::string error;  // kError: the message, a text as it is, anything else as JSON

  static Output Of(Value v) { return {kValue, std::move(v), {}}; }
  static Output Failure(std::string message) { return {kError, Value(), std::move(message)}; }
};

// One run of a state over one input. Next() after kError or kEnd gives kEnd again, and
// libjq is never asked again once it said it was done. The state must outlive the run,
// and a state has one run at a time.
class Run {
 public:
  Run(State& state, Value input);
  [[nodiscard]] Output Next();

 private:
  State& state_;
  bool done_ = false;
};

}  // namespace tessard::worker::jq
