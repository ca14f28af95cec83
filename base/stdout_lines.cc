#include "base/stdout_lines.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/log_layout.h"

namespace base {
namespace {

struct State {
  std::mutex mu;
  PrintSink sink;  // guarded by mu
};

// Never destroyed: threads may still print while static destructors run.
State& state() {
  static State* const s = new State();
  return *s;
}

void writeStandardOutput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void emit(std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mu);
  try {
    if (s.sink) {
      s.sink(text);
    } else {
      writeStandardOutput(text);
    }
  } catch (...) {
  }
}

}  // namespace

void Print(std::string_view text) { emit(text); }

void PrintFormatted(std::string_view text) {
  std::string line;
  try {
    log::AppendPlainText(line, text);
  } catch (...) {
    return;
  }
  emit(line);
}

void PrintLine(std::string_view text) {
  std::string line;
  try {
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
  } catch (...) {
    return;
  }
  emit(line);
}

void SetPrintSink(PrintSink sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

}  // namespace base
