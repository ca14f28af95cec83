/*
 * Compiles jq program text into a libjq state whose callbacks collect error messages and answer
 * the `valid` builtin, then runs that state over inputs. Compile first tries the program behind
 * the prelude with $ENV bound. It falls back to the bare program only when that binding makes
 * parsing fail. Failures are classified by the first line of the first message. onDebug stores a
 * `valid` answer that the next onInput call hands back, so a debug request must come before its
 * input. Run clears that pending answer before each start and stops calling libjq once it reports
 * the end.
 */
#include "tessard/worker/jq/program.h"

#include <re2/re2.h>

#include "tessard/worker/jq/valid.h"

namespace tessard::worker::jq {
namespace {

// What binds $ENV to nothing in front of the definition's own text.
constexpr std::string_view kNoEnvironment = "{} as $ENV | ";

std::string firstLine(std::string_view message) {
  // With no newline, find returns npos and substr keeps the whole message.
  return std::string(message.substr(0, message.find('\n')));
}

// Messages of the binding and code-generation stages; everything else is the parser's.
bool isCompileError(const std::string& first) {
  static const RE2 kCompile(R"(^jq: error: (\S+/\d+|\$\S+) is not defined at |)"
                            R"(^jq: error: break used outside labeled control structure|)"
                            R"(^jq: error: module not found|^jq: error loading data file|)"
                            R"(compiled to \d+ bytes which is too long)");
  // PartialMatch lets the size-limit alternative, which has no anchor, match anywhere in the line.
  return RE2::PartialMatch(first, kCompile);
}

bool isSummary(const std::string& first) {
  static const RE2 kSummary(R"(^jq: \d+ compile errors?$)");
  return RE2::FullMatch(first, kSummary);
}

// Nothing but blank lines and lines whose first non-blank character is "#".
bool isEmptyProgram(std::string_view program) {
  // inComment lasts until the next newline, so "  # a\n\n\t# b" counts as empty while "# a\n."
  // does not.
  bool inComment = false;
  for (const char c : program) {
    if (c == '\n') {
      inComment = false;
      continue;
    }
    if (inComment) continue;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') continue;
    if (c == '#') {
      inComment = true;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

State::State() : jq_(jq_init()) {
  jq_set_error_cb(jq_, &State::onError, this);
  jq_set_debug_cb(jq_, &State::onDebug, this);
  jq_set_input_cb(jq_, &State::onInput, this);
  jq_set_attr(jq_, jv_string("JQ_LIBRARY_PATH"), jv_array());
}

State::~State() { jq_teardown(&jq_); }

void State::onError(void* self, jv message) {
  static_cast<State*>(self)->messages_.push_back(Render(Value(message)));
}

void State::onDebug(void* self, jv value) {
  Value v(value);
  // Only a three-element array tagged with kValidTag is a `valid` request; any other debug value
  // is dropped instead of printed.
  if (v.kind() != JV_KIND_ARRAY || jv_array_length(v.copy()) != 3) return;
  const Value tag(jv_array_get(v.copy(), 0));
  if (tag.kind() != JV_KIND_STRING || tag.text() != kValidTag) return;
  auto* state = static_cast<State*>(self);
  state->validResult_ = validOf(Value(jv_array_get(v.copy(), 1)), Value(jv_array_get(v.copy(), 2)));
  state->validPending_ = true;
}

jv State::onInput(jq_state*, void* self) {
  auto* state = static_cast<State*>(self);
  // Without a pending answer this is the program's own `input`: there is none.
  if (!state->validPending_) return jv_invalid();
  state->validPending_ = false;
  return state->validResult_.release();
}

Compiled CompileText(const std::string& text) {
  Compiled out;
  out.text = text;
  auto state = std::unique_ptr<State>(new State());
  // This is checked before jq_compile, which takes a C string and would see only the text before
  // the NUL.
  if (text.find('\0') != std::string::npos) {
    out.kind = CompileKind::kParseError;
    out.messages = "jq: error: the program holds a NUL byte";
    return out;
  }
  const bool ok = jq_compile(state->jq_, text.c_str()) != 0;
  std::vector<std::string> firsts;
  for (const std::string& m : state->messages_) {
    std::string first = firstLine(m);
    // The "jq: N compile errors" summary is left out, so messages hold only the errors themselves.
    if (!isSummary(first)) firsts.push_back(std::move(first));
  }
  state->messages_.clear();
  for (const std::string& f : firsts) {
    if (!out.messages.empty()) out.messages += "; ";
    out.messages += f;
  }
  if (ok) {
    out.kind = CompileKind::kOk;
    out.messages.clear();
    out.state = std::move(state);
  } else if (out.messages.empty()) {
    out.kind = CompileKind::kParseError;
    out.messages = "jq: error: the program did not compile";
  } else {
    out.kind =
        isCompileError(firsts.front()) ? CompileKind::kCompileError : CompileKind::kParseError;
  }
  return out;
}

Compiled Compile(std::string_view program) {
  const std::string prelude(kPrelude);
  if (isEmptyProgram(program)) return CompileText(prelude + ".");
  Compiled wrapped = CompileText(prelude + std::string(kNoEnvironment) + std::string(program));
  // Only a parse error leads to the bare retry; a compile error or a success behind the $ENV
  // binding is final.
  if (wrapped.kind != CompileKind::kParseError) return wrapped;
  // Only definitions: the identity, with nothing that could read $ENV.
  Compiled bare = CompileText(prelude + std::string(program));
  if (bare.kind == CompileKind::kOk) return bare;
  // When the bare text also fails, the wrapped text's outcome and messages are returned.
  return wrapped;
}

Run::Run(State& state, Value input) : state_(state) {
  // Clears what a previous run or the compile left behind, so a stale `valid` answer cannot reach
  // the program's own `input`.
  state_.validPending_ = false;
  state_.validResult_ = Value();
  state_.messages_.clear();
  jq_start(state_.jq_, input.release(), 0);
}

Output Run::Next() {
  if (done_) return {};
  jv next = jq_next(state_.jq_);
  if (jv_is_valid(next)) return Output::Of(Value(next));
  // libjq asserts when asked again after it said it was done.
  done_ = true;
  // jv_copy keeps next alive, because jv_invalid_get_msg consumes it afterwards.
  if (jv_invalid_has_msg(jv_copy(next))) {
    return Output::Failure(Render(Value(jv_invalid_get_msg(next))));
  }
  jv_free(next);
  // After a halt, next is invalid and carries no message; any halt message comes from
  // jq_get_error_message instead.
  if (jq_halted(state_.jq_)) {
    // halt_error: its input is the message; plain halt has none.
    jv message = jq_get_error_message(state_.jq_);
    if (jv_is_valid(message)) return Output::Failure(Render(Value(message)));
    jv_free(message);
  }
  return {};
}

}  // namespace tessard::worker::jq
