#include "base/stdout_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// The errno of a failed write, or 0.
int writeStandardOutput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int emit(std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mu);
  try {
    if (s.sink) {
      s.sink(text);
    } else {
      return writeStandardOutput(text);
    }
  } catch (...) {
  }
  return 0;
}

}  // namespace

void Print(std::string_view text) { (void)emit(text); }

Status PrintResult(std::string_view text) {
  if (const int error = emit(text); error != 0) {
    return Fail(Errorf("write standard output: {}", std::strerror(error)));
  }
  return Ok();
}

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
  (void)emit(line);
}

void SetPrintSink(PrintSink sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

}  // namespace base
