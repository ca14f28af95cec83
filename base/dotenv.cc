#include "base/dotenv.h"

#include <utility>

#include "base/read_file.h"

namespace base {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool isKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '.' || c == '-';
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// What may follow a closing quote: blanks, then nothing or a comment.
bool onlyCommentLeft(std::string_view rest) {
  rest = trimLeft(rest);
  return rest.empty() || rest.front() == '#';
}

std::optional<std::string> singleQuoted(std::string_view s) {  // s begins after the quote
  const size_t close = s.find('\'');
  if (close == std::string_view::npos || !onlyCommentLeft(s.substr(close + 1))) {
    return std::nullopt;
  }
  return std::string(s.substr(0, close));
}

std::optional<std::string> doubleQuoted(std::string_view s) {  // s begins after the quote
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      if (!onlyCommentLeft(s.substr(i + 1))) return std::nullopt;
      return out;
    }
    if (c != '\\' || i + 1 == s.size()) {
      out += c;
      continue;
    }
    const char next = s[++i];
    switch (next) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '"':
      case '\\':
      case '\'':
      case '$': out += next; break;
      default:  // not an escape we know: keep the text as the operator wrote it
        out += '\\';
        out += next;
    }
  }
  return std::nullopt;  // no closing quote
}

std::string unquoted(std::string_view raw) {
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '#' && isBlank(raw[i - 1])) {
      raw = raw.substr(0, i);
      break;
    }
  }
  return std::string(trim(raw));
}

std::optional<std::pair<std::string, std::string>> parseLine(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  constexpr std::string_view kExport = "export";
  if (line.starts_with(kExport) && line.size() > kExport.size() && isBlank(line[kExport.size()])) {
    line = trimLeft(line.substr(kExport.size()));
  }
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  for (const char c : key) {
    if (!isKeyChar(c)) return std::nullopt;
  }

  const std::string_view raw = line.substr(eq + 1);
  const std::string_view value = trimLeft(raw);
  std::optional<std::string> parsed;
  if (value.starts_with('\'')) {
    parsed = singleQuoted(value.substr(1));
  } else if (value.starts_with('"')) {
    parsed = doubleQuoted(value.substr(1));
  } else {
    parsed = unquoted(raw);
  }
  if (!parsed) return std::nullopt;
  return std::pair{std::string(key), std::move(*parsed)};
}

std::optional<std::string> find(const std::map<std::string, std::string, std::less<>>& map,
                                std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Blank lines and comments: lines that hold no setting and are not faulty either.
bool holdsNothing(std::string_view line) {
  line = trim(line);
  return line.empty() || line.front() == '#';
}

}  // namespace

// Reads the lines of `text`; with `strict`, the first line that does not read is an error.
Result<Dotenv> Dotenv::parseLines(std::string_view text, bool strict) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  Dotenv env;
  for (size_t number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (auto entry = parseLine(line)) {
      env.folded_[lowerAscii(entry->first)] = entry->second;
      env.exact_[std::move(entry->first)] = std::move(entry->second);
    } else if (strict && !holdsNothing(line)) {
      return Fail(Errorf("line {}: invalid setting", number));
    }
  }
  return env;
}

Dotenv Dotenv::Read(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return {};
  return Parse(*text);
}

Dotenv Dotenv::Parse(std::string_view text) { return *parseLines(text, false); }

Result<Dotenv> Dotenv::ReadStrict(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  auto env = ParseStrict(*text);
  if (!env) return Fail(path, env.error());
  return env;
}

Result<Dotenv> Dotenv::ParseStrict(std::string_view text) { return parseLines(text, true); }

std::optional<std::string> Dotenv::Get(std::string_view key) const { return find(exact_, key); }

std::optional<std::string> Dotenv::GetFold(std::string_view key) const {
  return find(folded_, lowerAscii(key));
}

}  // namespace base
