#pragma once

// The one process-wide logger. Every component writes through a Logger handle:
//
//   const auto log = base::log::Module("ticket-service");   // adds "module"
//   log.Info("Started migrating database.");
//   log.Debug("Update ticket {}", ticket.Id);                // formatted with {fmt}
//   log.Error({base::log::Err(err)}, "Could not read message. [{}]", err);
//   base::log::Logger().Warn("...");                         // a record without a module
//
// A record's own fields, when it has any, come first, in braces; then the message.
// The message is formatted only when arguments follow it, so a message without arguments is
// written as it is, braces and all. Formatting is skipped when the level is filtered out.
//
// Records go to one sink (standard error by default) under one lock: each record is built in
// full and handed over as one whole line, so records of different threads never interleave,
// and the clock is read inside the lock, so lines come in the order their times were taken.
// A fatal record is written and then the process ends at once with status 1, without running
// static destructors that other threads may still be using.
//
// Settings are process-wide and may be changed at any time from any thread; a change applies
// to records begun after it. Until a program sets logging up, the initial state lets every
// record through, as programs log before they have read their settings:
//   level debug, JSON lines, "time" as an RFC 3339 text (local zone, whole seconds), no "app"
//   field, standard error, the system clock.
//
// No password, key, token or connection string holding a password may be passed to the logger
// in a message or a field: it cannot tell secrets from other text and writes what it is given.
//
// The command-line tools write plain "2006/01/02 15:04:05 message" lines instead: Plain() and
// PlainFatal() below.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log_field.h"
#include "base/log_layout.h"
#include "base/time_text.h"

namespace base::log {

// --- Process-wide settings (all thread-safe) ---

// Records below `level` are dropped. Fatal records are always written.
void SetLevel(Level level);
void SetFormat(Format format);
void SetTimeFormat(TimeFormat format);
// The "app" field of every record; empty switches it off.
void SetApp(std::string app);
// The zone of the times written as text (RFC 3339 "time", console layout, plain lines).
void SetZone(Zone zone);

// Receives each finished line, "\n" included, under the logger's lock: one line at a time, in
// order. A sink must not log; what it throws is dropped. Empty: standard error, written with
// write(2) so that nothing waits in a buffer when the process ends.
using Sink = std::function<void(std::string_view line)>;
void SetSink(Sink sink);

// The time of each record. Empty: the system clock.
using Clock = std::function<TimePoint()>;
void SetClock(Clock clock);

// Back to the initial state described above.
void Reset();

// Whether a record at `level` would be written now.
[[nodiscard]] bool Enabled(Level level);

// --- Writing records ---

// A handle that writes records with its context fields. Immutable, and cheap to copy (copies
// share the context); one Logger may be used from any number of threads.
class Logger {
 public:
  // No context fields.
  Logger() = default;

  // A logger whose records carry this logger's context, then `fields`.
  [[nodiscard]] Logger With(Fields fields) const;

  void Log(Level level, Fields fields, std::string_view message) const;
  template <class... A>
  void Log(Level level, Fields fields, fmt::format_string<A...> f, A&&... args) const {
    if (!Enabled(level)) return;
    Log(level, fields, std::string_view(fmt::format(f, std::forward<A>(args)...)));
  }

  void Debug(std::string_view m) const { Log(Level::kDebug, {}, m); }
  void Debug(Fields fs, std::string_view m) const { Log(Level::kDebug, fs, m); }
  template <class... A>
  void Debug(fmt::format_string<A...> f, A&&... a) const {
    Log(Level::kDebug, {}, f, std::forward<A>(a)...);
  }
  template <class... A>
  void Debug(Fields fs, fmt::format_string<A...> f, A&&... a) const {
    Log(Level::kDebug, fs, f, std::forward<A>(a)...);
  }

  void Info(std::string_view m) const { Log(Level::kInfo, {}, m); }
  void Info(Fields fs, std::string_view m) const { Log(Level::kInfo, fs, m); }
  template <class... A>
  void Info(fmt::format_string<A...> f, A&&... a) const {
    Log(Level::kInfo, {}, f, std::forward<A>(a)...);
  }
  template <class... A>
  void Info(Fields fs, fmt::format_string<A...> f, A&&... a) const {
    Log(Level::kInfo, fs, f, std::forward<A>(a)...);
  }

  void Warn(std::string_view m) const { Log(Level::kWarn, {}, m); }
  void Warn(Fields fs, std::string_view m) const { Log(Level::kWarn, fs, m); }
  template <class... A>
  void Warn(fmt::format_string<A...> f, A&&... a) const {
    Log(Level::kWarn, {}, f, std::forward<A>(a)...);
  }
  template <class... A>
  void Warn(Fields fs, fmt::format_string<A...> f, A&&... a) const {
    Log(Level::kWarn, fs, f, std::forward<A>(a)...);
  }

  void Error(std::string_view m) const { Log(Level::kError, {}, m); }
  void Error(Fields fs, std::string_view m) const { Log(Level::kError, fs, m); }
  template <class... A>
  void Error(fmt::format_string<A...> f, A&&... a) const {
    Log(Level::kError, {}, f, std::forward<A>(a)...);
  }
  template <class... A>
  void Error(Fields fs, fmt::format_string<A...> f, A&&... a) const {
    Log(Level::kError, fs, f, std::forward<A>(a)...);
  }

  // Writes the record, then ends the process with status 1.
  [[noreturn]] void Fatal(std::string_view m) const { Die({}, m); }
  [[noreturn]] void Fatal(Fields fs, std::string_view m) const { Die(fs, m); }
  template <class... A>
  [[noreturn]] void Fatal(fmt::format_string<A...> f, A&&... a) const {
    Die({}, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  [[noreturn]] void Fatal(Fields fs, fmt::format_string<A...> f, A&&... a) const {
    Die(fs, fmt::format(f, std::forward<A>(a)...));
  }

 private:
  [[noreturn]] void Die(Fields fields, std::string_view message) const;

  std::shared_ptr<const std::vector<Field>> context_;  // null: none
};

// A logger with the field "module" set to `name`.
[[nodiscard]] Logger Module(std::string_view name);

// The logger without context fields, shared by the code that has none to add.
[[nodiscard]] const Logger& Default();

// --- Plain lines of the command-line tools ---

// Writes "<date/time> <message>\n", the date and time as "2006/01/02 15:04:05" in the zone of
// SetZone (local), through the same sink, clock and lock as the records. The "\n" is added
// only when the message does not already end with one. Level, format and "app" do not apply.
void Plain(std::string_view message);
template <class... A>
void Plain(fmt::format_string<A...> f, A&&... args) {
  Plain(std::string_view(fmt::format(f, std::forward<A>(args)...)));
}

// Writes the plain line, then ends the process with status 1.
[[noreturn]] void PlainFatal(std::string_view message);
template <class... A>
[[noreturn]] void PlainFatal(fmt::format_string<A...> f, A&&... args) {
  PlainFatal(std::string_view(fmt::format(f, std::forward<A>(args)...)));
}

}  // namespace base::log
