/*
 * Wraps an RE2 pattern so that compiling, matching, replacing and splitting follow Go's regexp
 * package. Compile rejects \C, which Go lacks, and maps RE2 error codes to Go's messages. Each
 * search goes through Subject, which replaces every ill-formed byte of the input with U+FFFD,
 * matching how Go reads the input. Subject then maps match offsets back to the caller's text.
 * FindAll applies Go's rules for empty matches, and ReplaceAll, Expand and Split use its offsets
 * to slice the original string.
 */
#include "tengo/go_regexp.h"

#include <algorithm>

#include <re2/re2.h>

#include "tengo/unicode.h"

namespace tengo {
namespace {

// Go's regexp/syntax names for RE2's error codes.
const char* GoErrorCode(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape: return "invalid escape sequence";
    case RE2::ErrorBadCharClass: return "invalid character class";
    case RE2::ErrorBadCharRange: return "invalid character class range";
    case RE2::ErrorMissingBracket: return "missing closing ]";
    case RE2::ErrorMissingParen: return "missing closing )";
    case RE2::ErrorUnexpectedParen: return "unexpected )";
    case RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize: return "invalid repeat count";
    case RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8: return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture: return "invalid named capture";
    case RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "regexp/syntax: internal error";
  }
}

// Go's `$name` / `${name}` in a replacement template: the name and what follows it, or
// nothing when the text after `$` is not a name.
bool ExtractName(std::string_view s, std::string_view* name, std::string_view* rest) {
  // A name is one or more letters, digits or underscores, read rune by rune. In the brace form the
  // closing '}' is required and consumed, so "${x" fails, as does an empty name; Expand then
  // writes the '$' as is. Example: "1x rest" gives name "1x" and rest " rest".
  bool brace = !s.empty() && s[0] == '{';
  if (brace) s.remove_prefix(1);
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune r = DecodeRune(s, i);
    if (!IsLetterRune(r.rune) && !IsDigitRune(r.rune) && r.rune != '_') break;
    i += static_cast<size_t>(r.size);
  }
  if (i == 0) return false;
  *name = s.substr(0, i);
  if (brace) {
    if (i >= s.size() || s[i] != '}') return false;
    ++i;
  }
  *rest = s.substr(i);
  return true;
}

// The group number a template name stands for, or -1 for a name.
int64_t GroupNumber(std::string_view name) {
  // A leading zero, a non-digit, or a further digit once the value reaches a hundred million gives
  // -1, and the text is looked up as a name. So "$1x" means a group named 1x, not group 1.
  if (name.size() > 1 && name[0] == '0') return -1;
  int64_t num = 0;
  for (char c : name) {
    if (c < '0' || c > '9' || num >= 100000000) return -1;
    num = num * 10 + (c - '0');
  }
  return num;
}

// Go has no `\C` (any byte) and rejects it; RE2 would accept it. The escape counts
// outside \Q...\E only.
bool HasAnyByteEscape(std::string_view p) {
  // Any other escape skips the escaped character, so an escaped backslash followed by C is not \C.
  // An unclosed \Q makes the rest literal.
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] != '\\') continue;
    if (p[i + 1] == 'Q') {
      size_t end = p.find("\\E", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 1;
    } else if (p[i + 1] == 'C') {
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

// Go's regexp reads each ill-formed byte of the input as U+FFFD, which `.` and negated
// classes match; RE2 matches no such byte. So an ill-formed input is searched in a copy
// with U+FFFD in place of each bad byte, and offsets are mapped back.
class Subject {
 public:
  // fixed_ is built only from the first ill-formed byte on. The good prefix is copied at that
  // point, then every later rune, with each bad byte becoming the three bytes of U+FFFD. A
  // well-formed U+FFFD already in the input is kept as it is.
  explicit Subject(std::string_view s) : original_(s) {
    for (size_t i = 0; i < s.size();) {
      DecodedRune r = DecodeRune(s, i);
      if (r.rune == kRuneError && r.size == 1) {
        if (replaced_.empty() && fixed_.empty()) fixed_.assign(s.substr(0, i));
        replaced_.push_back(fixed_.size());
        AppendRune(fixed_, kRuneError);
      } else if (!replaced_.empty()) {
        fixed_.append(s.substr(i, static_cast<size_t>(r.size)));
      }
      i += static_cast<size_t>(r.size);
    }
  }
  // The text RE2 searches.
  [[nodiscard]] std::string_view text() const { return replaced_.empty() ? original_ : std::string_view(fixed_); }
  // An offset of text() as an offset of the original.
  [[nodiscard]] int64_t Original(size_t at) const {
    // Each replacement before at grew the text by two bytes; lower_bound counts the replacements
    // that start before at. Example: a, one bad byte, b becomes a, U+FFFD, b with replaced_ {1};
    // offset 4 of b maps to 4 - 2 = 2.
    size_t before = static_cast<size_t>(std::lower_bound(replaced_.begin(), replaced_.end(), at) - replaced_.begin());
    return static_cast<int64_t>(at - 2 * before);
  }

 private:
  // A view of the caller's string, which must outlive the Subject.
  std::string_view original_;
  std::string fixed_;
  std::vector<size_t> replaced_;  // offsets in fixed_ of the U+FFFD put in
};

}  // namespace

// Slot 0 is the whole match; unnamed groups keep an empty name.
GoRegexp::GoRegexp(std::unique_ptr<re2::RE2> re) : re_(std::move(re)), empty_pattern_(re_->pattern().empty()) {
  names_.resize(static_cast<size_t>(re_->NumberOfCapturingGroups()) + 1);
  for (const auto& [index, name] : re_->CapturingGroupNames()) names_[static_cast<size_t>(index)] = name;
}

GoRegexp::~GoRegexp() = default;

base::Result<std::shared_ptr<const GoRegexp>> GoRegexp::Compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  // \C is refused before RE2 sees the pattern. RE2 does not log errors, because the error is
  // returned in Go's form "error parsing regexp: code: `arg`".
  if (HasAnyByteEscape(pattern)) return base::Fail(base::Error("error parsing regexp: invalid escape sequence: `\\C`"));
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    return base::Fail(base::Errorf("error parsing regexp: {}: `{}`", GoErrorCode(re->error_code()), re->error_arg()));
  }
  return std::shared_ptr<const GoRegexp>(new GoRegexp(std::move(re)));
}

bool GoRegexp::Matches(std::string_view input) const {
  Subject subject(input);
  std::string_view s = subject.text();
  return re_->Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::UNANCHORED, nullptr, 0);
}

std::vector<RegexpMatch> GoRegexp::FindAll(std::string_view input, int64_t n) const {
  std::vector<RegexpMatch> out;
  Subject subject(input);
  std::string_view s = subject.text();
  // A negative n means no limit: a text of k bytes has at most k + 1 matches.
  if (n < 0) n = static_cast<int64_t>(s.size()) + 1;
  re2::StringPiece text(s.data(), s.size());
  std::vector<re2::StringPiece> sub(names_.size());
  size_t pos = 0;
  int64_t prev_end = -1;
  while (static_cast<int64_t>(out.size()) < n && pos <= s.size()) {
    if (!re_->Match(text, pos, s.size(), RE2::UNANCHORED, sub.data(), static_cast<int>(sub.size()))) break;
    auto begin = static_cast<int64_t>(sub[0].data() - s.data());
    int64_t end = begin + static_cast<int64_t>(sub[0].size());
    bool accept = true;
    // end == pos means an empty match at pos. It is dropped when it starts at the end of the
    // previous match. Either way the search moves on one code point, or one past the end, which
    // ends the loop. Example: "a*" on "baa" gives [0,0] and [1,3], and the empty match at 3 is
    // dropped.
    if (end == static_cast<int64_t>(pos)) {
      // An empty match: never right after the previous match, and the search moves on
      // by one code point.
      if (begin == prev_end) accept = false;
      pos += pos < s.size() ? static_cast<size_t>(DecodeRune(s, pos).size) : 1;
    } else {
      pos = static_cast<size_t>(end);
    }
    prev_end = end;
    if (!accept) continue;
    RegexpMatch m;
    m.groups.resize(sub.size());
    for (size_t g = 0; g < sub.size(); ++g) {
      // Groups that took no part keep their default value; the others get offsets in the original
      // input.
      if (sub[g].data() == nullptr) continue;
      auto at = static_cast<size_t>(sub[g].data() - s.data());
      m.groups[g].begin = subject.Original(at);
      m.groups[g].end = subject.Original(at + sub[g].size());
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Replaces "$$" with '$', "$n" or "${n}" with group n, and "$name" with the first group of that
// name that took part in the match. Unknown or unset groups add nothing. Offsets index src, which
// must be the matched string.
void GoRegexp::Expand(std::string& out, std::string_view tmpl, std::string_view src, const RegexpMatch& m) const {
  auto append_group = [&](size_t g) {
    if (g < m.groups.size() && m.groups[g].begin >= 0) {
      out.append(src.substr(static_cast<size_t>(m.groups[g].begin),
                            static_cast<size_t>(m.groups[g].end - m.groups[g].begin)));
    }
  };
  while (!tmpl.empty()) {
    size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    out.append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      out.push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    std::string_view name, rest;
    if (!ExtractName(tmpl, &name, &rest)) {
      out.push_back('$');
      continue;
    }
    tmpl = rest;
    int64_t num = GroupNumber(name);
    if (num >= 0) {
      append_group(static_cast<size_t>(num));
      continue;
    }
    for (size_t g = 1; g < names_.size(); ++g) {
      if (names_[g] == name && m.groups[g].begin >= 0) {
        append_group(g);
        break;
      }
    }
  }
  out.append(tmpl);
}

std::optional<std::string> GoRegexp::ReplaceAll(std::string_view s, std::string_view repl, size_t limit) const {
  std::string out;
  size_t last = 0;
  std::string expanded;
  for (const RegexpMatch& m : FindAll(s, -1)) {
    expanded.clear();
    Expand(expanded, repl, s, m);
    auto begin = static_cast<size_t>(m.groups[0].begin);
    // limit bounds the output in bytes: nullopt as soon as the next piece would pass it.
    if (out.size() + (begin - last) + expanded.size() > limit) return std::nullopt;
    out.append(s.substr(last, begin - last));
    out += expanded;
    last = static_cast<size_t>(m.groups[0].end);
  }
  if (out.size() + (s.size() - last) > limit) return std::nullopt;
  out.append(s.substr(last));
  return out;
}

std::vector<std::string_view> GoRegexp::Split(std::string_view s, int64_t n) const {
  std::vector<std::string_view> out;
  // An empty input yields one empty piece, except with an empty pattern, whose single empty match
  // yields none.
  if (n == 0) return out;
  if (!empty_pattern_ && s.empty()) {
    out.emplace_back();
    return out;
  }
  size_t begin = 0, end = 0;
  for (const RegexpMatch& m : FindAll(s, n)) {
    // With n > 0 there are at most n pieces: after n - 1, the rest of the text is the last piece.
    if (n > 0 && static_cast<int64_t>(out.size()) == n - 1) break;
    end = static_cast<size_t>(m.groups[0].begin);
    // An empty match at offset 0 does not produce an empty first piece.
    if (m.groups[0].end != 0) out.push_back(s.substr(begin, end - begin));
    begin = static_cast<size_t>(m.groups[0].end);
  }
  // end is where the last used match began. The remainder is added unless that match was an empty
  // one at the very end; for example, "a," split on "," gives "a" and "".
  if (end != s.size()) out.push_back(s.substr(begin));
  return out;
}

}  // namespace tengo
