/*
 * Renders a Record as one line, either a JSON object or the console layout, and also escapes the
 * texts of plain lines. All text goes through appendEscaped, which copies runs of harmless bytes
 * unchanged, checks each non-ASCII sequence with ScanUtf8 and replaces an invalid one, and escapes
 * control characters, plus quotes and backslashes in JSON mode. appendField writes a key and its
 * typed value for both layouts; the caller picks the separator and the text writer. Both layouts
 * put fields in the same order: app, then context, then the record's own fields.
 */
#include "base/log_layout.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "base/utf8.h"

namespace base::log {
namespace {

enum class Escape {
  kJson,  // everything JSON requires
  kLine,  // every control character, so that one record stays one line of text
};

// Example in JSON mode, "a\x80z": 'a' stays pending; 0x80 is an invalid one-byte span, so "a" is
// flushed, the replacement appended and run moved to 2; 'z' stays pending and the final flush
// copies it.
void appendEscaped(std::string& out, std::string_view s, Escape mode) {
  // Bytes from run up to i are pending and are copied in one append when an escape or the end is
  // reached.
  size_t run = 0;  // start of the bytes copied as they are
  const auto flush = [&](size_t end) { out.append(s, run, end - run); };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A valid multi-byte sequence is stepped over and stays in the pending run; only an invalid
    // one breaks it.
    if (c >= 0x80) {
      const Utf8Span u = ScanUtf8(s, i);
      if (!u.valid) {
        flush(i);
        out += "\xEF\xBF\xBD";
        run = i + u.length;
      }
      i += u.length;
      continue;
    }
    // DEL (0x7F) counts as a control character in both modes.
    const bool control = c < 0x20 || c == 0x7F;
    // In line mode quotes and backslashes are left as they are, since the line is not parsed as
    // JSON.
    const bool escape = control || (mode == Escape::kJson && (c == '"' || c == '\\'));
    if (!escape) {
      ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (mode == Escape::kJson) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        } else {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        }
    }
    // Both run and i move past the escaped byte, so the next flush starts after it.
    run = ++i;
  }
  // Copies the trailing run; without it, text ending in plain bytes would lose them.
  flush(s.size());
}

using TextWriter = void (*)(std::string& out, std::string_view text);

// "key<separator>value", the key and any text through `text`; numbers are the same in both
// layouts. NaN and the infinities, which JSON has no number for, are written as texts.
void appendField(std::string& out, const Field& f, char separator, TextWriter text) {
  text(out, f.key);
  out += separator;
  const auto to = std::back_inserter(out);
  if (const auto* s = std::get_if<std::string>(&f.value)) {
    text(out, *s);
  } else if (const auto* i = std::get_if<std::int64_t>(&f.value)) {
    fmt::format_to(to, "{}", *i);
  } else if (const auto* u = std::get_if<std::uint64_t>(&f.value)) {
    fmt::format_to(to, "{}", *u);
  } else if (const auto* b = std::get_if<bool>(&f.value)) {
    out += *b ? "true" : "false";
  } else if (const auto* d = std::get_if<double>(&f.value)) {
    if (std::isnan(*d)) {
      // Non-finite values go through the text writer, so JSON gets a quoted "NaN" while the
      // console writes NaN bare, as it needs no quotes.
      text(out, "NaN");
    } else if (std::isinf(*d)) {
      text(out, *d > 0 ? "+Inf" : "-Inf");
    } else {
      fmt::format_to(to, "{}", *d);  // the shortest text that reads back as the same number
    }
  }
}

void appendJsonField(std::string& out, const Field& f) {
  // The comma comes first because "level" always opens the object, so no field is ever the first
  // member.
  out += ',';
  appendField(out, f, ':', AppendJsonString);
}

// Quotes are needed for the empty text, space and controls (up to 0x20), DEL and any non-ASCII
// byte (0x7F and up), '"', '=' and '\\'. "timed out" is quoted, while 8632 stays bare.
bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '=' || c == '\\') return true;
  }
  return false;
}

void appendConsoleText(std::string& out, std::string_view s) {
  if (needsQuotes(s)) {
    AppendJsonString(out, s);
  } else {
    out += s;
  }
}

void appendConsoleField(std::string& out, const Field& f) {
  out += ' ';
  appendField(out, f, '=', appendConsoleText);
}

std::string_view consoleLevel(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    // INFO and WARN are padded to five characters so that messages line up after every level.
    case Level::kInfo: return "INFO ";
    case Level::kWarn: return "WARN ";
    case Level::kError: return "ERROR";
    case Level::kFatal: return "FATAL";
  }
  return "INFO ";
}

}  // namespace

void AppendPlainText(std::string& out, std::string_view text) {
  // On text made only of line breaks find_first_not_of gives npos; min caps it at the size, so
  // "\n\n" keeps both breaks and leaves nothing to escape.
  const size_t lead = std::min(text.find_first_not_of('\n'), text.size());
  out.append(lead, '\n');
  text.remove_prefix(lead);
  const bool ends = text.ends_with('\n');
  // Only one final break belongs to the line: in "x\n\n" the first break is escaped, giving "x\\n"
  // and then "\n".
  if (ends) text.remove_suffix(1);
  appendEscaped(out, text, Escape::kLine);
  if (ends) out += '\n';
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text, Escape::kJson);
  out += '"';
}

void AppendJsonLine(std::string& out, const Record& record, TimeFormat time, const Zone& zone) {
  out += "{\"level\":";
  AppendJsonString(out, LevelName(record.level));
  // "app" goes through the same field writer as the other fields, so it is escaped the same way.
  if (!record.app.empty()) appendJsonField(out, Str("app", record.app));
  for (const Field& f : record.context) appendJsonField(out, f);
  for (const Field& f : record.fields) appendJsonField(out, f);
  out += ",\"time\":";
  if (time == TimeFormat::kUnixSeconds) {
    // floor rounds down even before 1970; 05:06:07.5 on 2021-03-04 UTC gives 1614834367.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(record.time);
    fmt::format_to(std::back_inserter(out), "{}", seconds.time_since_epoch().count());
  } else {
    AppendJsonString(out, FormatRFC3339(InZone(record.time, zone)));
  }
  out += ",\"message\":";
  AppendJsonString(out, record.message);
  out += "}\n";
}

void AppendConsoleLine(std::string& out, const Record& record, const Zone& zone) {
  out += FormatRFC3339(InZone(record.time, zone));
  out += ' ';
  out += consoleLevel(record.level);
  out += ' ';
  // The message is only escaped, never quoted, so it reads as free text before the key=value
  // pairs.
  appendEscaped(out, record.message, Escape::kLine);
  if (!record.app.empty()) appendConsoleField(out, Str("app", record.app));
  for (const Field& f : record.context) appendConsoleField(out, f);
  for (const Field& f : record.fields) appendConsoleField(out, f);
  out += '\n';
}

}  // namespace base::log
