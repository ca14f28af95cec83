/*
 * Holds the process-wide log settings and turns each log call into one finished line. Logger
 * methods and Plain hand a layout lambda to emit, which takes the single mutex, reads the clock,
 * builds the line and gives it to the sink or to standard error; the Set functions change the same
 * Settings under that lock through change. The level is an atomic read outside the lock, so a
 * record that is filtered out costs no locking. A fatal record goes through the same path, and
 * then _Exit ends the process without running destructors.
 */
#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace base::log {
namespace {

// Everything a layout reads, used in place under State::mu and never copied per record.
struct Settings {
  Format format = Format::kJson;
  TimeFormat time = TimeFormat::kRFC3339;
  std::string app;
  Zone zone = Zone::Local();
  Sink sink;
  Clock clock;
};

struct State {
  std::mutex mu;
  std::atomic<Level> level{Level::kDebug};  // read without the lock, to drop records early
  Settings settings;                        // guarded by mu
};

// Never destroyed: threads and static destructors may still log while the process ends.
State& state() {
  static State* const s = new State();
  return *s;
}

void writeStandardError(std::string_view line) {
  while (!line.empty()) {
    // write(2) may take only part of the line, so the loop drops what was written and goes on
    // until the line is out; EINTR retries the same bytes.
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void exitFatal() {
  // _Exit does not flush stdio, so open C streams are flushed here first; records written with
  // write(2) need no flush.
  std::fflush(nullptr);
  std::_Exit(1);
}

// Builds one line with `layout` and hands it to the sink, all under the lock. Nothing thrown
// here (a clock, a sink, an allocation) reaches the caller: a log call must not take its
// caller down.
template <class Layout>
void emit(Layout&& layout) {
  State& s = state();
  std::lock_guard lock(s.mu);
  try {
    const Settings& cfg = s.settings;
    // A set clock replaces the system clock; the system time is cast to nanoseconds to match
    // TimePoint.
    const TimePoint now =
        cfg.clock ? cfg.clock()
                  : std::chrono::time_point_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now());
    std::string line;
    line.reserve(256);
    layout(line, cfg, now);
    if (cfg.sink) {
      cfg.sink(line);
    } else {
      writeStandardError(line);
    }
  } catch (...) {
  }
}

void writeRecord(Level level, std::span<const Field> context, Fields fields,
                 std::string_view message) {
  emit([&](std::string& line, const Settings& cfg, TimePoint now) {
    // Record holds views only; message, app and fields all live until this call returns, which is
    // as long as the layout needs them.
    const Record record{level, now, message, cfg.app, context,
                        std::span<const Field>(fields.begin(), fields.size())};
    if (cfg.format == Format::kJson) {
      AppendJsonLine(line, record, cfg.time, cfg.zone);
    } else {
      AppendConsoleLine(line, record, cfg.zone);
    }
  });
}

// A Logger made without With has a null context, which becomes an empty span.
std::span<const Field> spanOf(const std::shared_ptr<const std::vector<Field>>& context) {
  return context ? std::span<const Field>(*context) : std::span<const Field>();
}

template <class Change>
void change(Change&& apply) {
  State& s = state();
  std::lock_guard lock(s.mu);
  apply(s.settings);
}

}  // namespace

// Relaxed ordering is enough: the level is a lone value, and no other data is published with it.
void SetLevel(Level level) { state().level.store(level, std::memory_order_relaxed); }
void SetFormat(Format format) {
  change([&](Settings& s) { s.format = format; });
}
void SetTimeFormat(TimeFormat format) {
  change([&](Settings& s) { s.time = format; });
}
void SetApp(std::string app) {
  change([&](Settings& s) { s.app = std::move(app); });
}
void SetZone(Zone zone) {
  change([&](Settings& s) { s.zone = zone; });
}
void SetSink(Sink sink) {
  change([&](Settings& s) { s.sink = std::move(sink); });
}
void SetClock(Clock clock) {
  change([&](Settings& s) { s.clock = std::move(clock); });
}

void Reset() {
  // The level lives outside Settings, so assigning a fresh Settings alone would leave it
  // unchanged.
  SetLevel(Level::kDebug);
  change([](Settings& s) { s = Settings(); });
}

bool Enabled(Level level) {
  // Fatal passes at every level, so SetLevel can never silence a fatal record.
  return level == Level::kFatal || level >= state().level.load(std::memory_order_relaxed);
}

Logger Logger::With(Fields fields) const {
  // The parent's vector is copied, never changed, so loggers sharing it keep their fields;
  // Module("amq").With({Int("worker", 3)}) holds module, then worker.
  auto context = context_ ? std::make_shared<std::vector<Field>>(*context_)
                          : std::make_shared<std::vector<Field>>();
  context->insert(context->end(), fields.begin(), fields.end());
  Logger child;
  child.context_ = std::move(context);
  return child;
}

void Logger::Log(Level level, Fields fields, std::string_view message) const {
  // A fatal record skips the level check and goes straight to Die, which does not return.
  if (level == Level::kFatal) Die(fields, message);
  if (!Enabled(level)) return;
  writeRecord(level, spanOf(context_), fields, message);
}

void Logger::Die(Fields fields, std::string_view message) const {
  writeRecord(Level::kFatal, spanOf(context_), fields, message);
  exitFatal();
}

Logger Module(std::string_view name) { return Logger().With({Str("module", name)}); }

const Logger& Default() {
  static const Logger logger;
  return logger;
}

void Plain(std::string_view message) {
  emit([&](std::string& line, const Settings& cfg, TimePoint now) {
    // Plain lines carry only the FormatLogStamp date and time and the text: no level, no app and
    // no fields.
    line += FormatLogStamp(InZone(now, cfg.zone));
    line += ' ';
    AppendPlainText(line, message);
    // AppendPlainText keeps at most one final line break, so one is added only when it is missing,
    // and each write ends a line.
    if (!line.ends_with('\n')) line += '\n';
  });
}

void PlainFatal(std::string_view message) {
  Plain(message);
  exitFatal();
}

}  // namespace base::log
