#include "base/json/read.h"

#include "base/utf8.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace base::json {
namespace {

// True when brackets outside strings nest deeper than `limit`. Malformed text may fool the
// count, but the parser refuses such text anyway.
bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// nlohmann's message without its "[json.exception.parse_error.101] " tag and without the
// text it had read ("; last read: '...'"), which may be any part of the input, a password
// included.
std::string parseReason(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  std::string reason(what);
  if (const auto read = reason.find("; last read: '"); read != std::string::npos) {
    // The quoted text ends at the last "'"; only an "; expected ..." may follow it.
    const auto expected = reason.rfind("'; expected ");
    reason = reason.substr(0, read) +
             (expected != std::string::npos && expected > read ? reason.substr(expected + 1) : "");
  }
  return reason;
}

std::string_view kindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    default:
      return "value";
  }
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Go's case-insensitive key match (Unicode simple folding) for field keys: ASCII letters
// fold, and so do the two non-ASCII letters whose folding reaches ASCII, the Kelvin sign
// (to k) and the long s (to s). Any other non-ASCII text must match byte for byte.
bool equalFold(std::string_view key, std::string_view field) {
  static constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  static constexpr std::string_view kLongS = "\xC5\xBF";
  std::size_t i = 0;
  for (const char f : field) {
    if (i >= key.size()) return false;
    const char k = key[i];
    if (k == f || (isAsciiLetter(f) && lower(k) == lower(f))) {
      ++i;
    } else if (lower(f) == 'k' && key.substr(i).starts_with(kKelvin)) {
      i += kKelvin.size();
    } else if (lower(f) == 's' && key.substr(i).starts_with(kLongS)) {
      i += kLongS.size();
    } else {
      return false;
    }
  }
  return i == key.size();
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  if (nestsDeeperThan(text, kMaxDepth)) {
    return Fail(Errorf("json: nesting deeper than {} levels", kMaxDepth));
  }
  try {
    if (!IsValidUtf8(text)) {
      const std::string valid = ToValidUtf8(text);
      return Value::parse(valid.begin(), valid.end());
    }
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error("json: " + parseReason(e.what())));
  }
}

Error MismatchError(const Value& v, std::string_view type) {
  if (v.is_number()) return Errorf("cannot unmarshal number {} into {}", v.dump(), type);
  return Errorf("cannot unmarshal {} into {}", kindName(v), type);
}

namespace detail {

void ReadContext::Mismatch(const Value& v, const std::string& type) {
  if (!first_) Fail(MismatchError(v, type));
}

void ReadContext::Fail(const Error& reason) {
  if (first_) return;
  const std::string path = Path();
  first_ = Error::Wrap(path.empty() ? "json" : "json: " + path, reason);
}

Status ReadContext::Finish() const {
  if (first_) return base::Fail(*first_);
  return Ok();
}

std::string ReadContext::Path() const {
  if (path_.empty()) return {};
  std::string out = root_();
  for (const Segment& s : path_) {
    switch (s.kind) {
      case Segment::kMember:
        if (!out.empty()) out += '.';
        out += s.key;
        break;
      case Segment::kKey:
        out += fmt::format("[\"{}\"]", s.key);
        break;
      case Segment::kIndex:
        out += fmt::format("[{}]", s.index);
        break;
    }
  }
  return out;
}

int findMember(std::span<const MemberKey> members, std::string_view key) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].readable && members[i].key == key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].readable && equalFold(key, members[i].key)) return static_cast<int>(i);
  }
  return -1;
}

std::string shortTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  std::string_view name = status == 0 && demangled ? demangled.get() : type.name();
  // Drop the namespaces: the part after the last "::" outside template arguments.
  int angle = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++angle;
    if (name[i] == '>') --angle;
    if (angle == 0 && name.substr(i).starts_with("::")) start = i + 2;
  }
  return std::string(name.substr(start));
}

}  // namespace detail
}  // namespace base::json
