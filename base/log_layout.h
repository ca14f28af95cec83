#pragma once

// How one log record becomes one line of text: a JSON object, or the console layout for a
// person at a terminal. Pure functions: thread-safe, and they never throw on odd input.
//
// JSON, keys in this order:
//   {"level":"warn","app":"vellor","module":"amq","worker":3,"error":"timed out",
//    "time":1614834367,"message":"Could not read message. [timed out]"}
//
// Console (time in the given zone, whole seconds):
//   2021-03-04T07:06:07+02:00 WARN  Could not read message. [timed out] app=vellor module=amq
//   worker=3 error="timed out"
// (one line; wrapped here)

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/log_field.h"
#include "base/time_text.h"

namespace base::log {

enum class Format : std::uint8_t { kJson, kConsole };
enum class TimeFormat : std::uint8_t { kUnixSeconds, kRFC3339 };

// One record as the layouts see it: views only, which must outlive the call.
struct Record {
  Level level = Level::kInfo;
  TimePoint time;
  std::string_view message;
  std::string_view app;            // empty: no "app" field
  std::span<const Field> context;  // the logger's own, such as "module"
  std::span<const Field> fields;   // the record's, in the order given
};

// Appends the record as one JSON object and "\n". The time is whole Unix seconds (a number)
// or an RFC 3339 text in `zone`, whole seconds.
void AppendJsonLine(std::string& out, const Record& record, TimeFormat time, const Zone& zone);

// Appends the record in the console layout and "\n": time (RFC 3339 in `zone`; Unix seconds
// are not for reading), level, message, then key=value for app, context and fields. Every
// control character of the message is written escaped ("\\n", "\\r", "\\t", "\\x1b"), so that
// a text from outside can neither start a forged record nor drive the terminal. A value that is
// empty or holds a blank, '"', '=', '\\' or a byte outside printable ASCII is written as a JSON
// string.
void AppendConsoleLine(std::string& out, const Record& record, const Zone& zone);

// Appends the text of a plain line (the command-line tools' dated lines, a program's lines on
// standard output). Its leading line breaks and one final line break are the line's own layout
// and stay; every other control character is escaped as in the console layout.
void AppendPlainText(std::string& out, std::string_view text);

// Appends `text` as a JSON string, quotes included: '"', '\\' and control characters escaped,
// and each invalid UTF-8 sequence replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace base::log
