/*
 * Implements Go string functions over UTF-8 byte strings with DecodeRune. Forward scans step by
 * each decoded size; backward scans use DecodeLastRune to land on the same code point boundaries
 * from the end. Slicing results are views into the input, while GoReplace, GoMapCase and GoTitle
 * build new strings. GoSplit hands pieces to a callback, and each call carries the total count, so
 * the caller can size its result on the first call.
 */
#include "tengo/go_strings.h"

#include <algorithm>

#include "tengo/unicode.h"

namespace tengo {
namespace {

// The code point that ends at `end` (> 0), as forward decoding would have found it: a
// well-formed sequence ending there, else the last byte alone.
DecodedRune DecodeLastRune(std::string_view s, size_t end) {
  // Steps back past continuation bytes to a lead byte and accepts it only if it decodes forward to
  // exactly `end`. For C3 A9 with end 2, k = 2 returns é. For 'a' A9, 'a' decodes to size 1, so A9
  // is decoded alone.
  for (size_t k = 2; k <= 4 && k <= end; ++k) {
    auto lead = static_cast<unsigned char>(s[end - k]);
    if ((lead & 0xC0) == 0x80) continue;
    DecodedRune r = DecodeRune(s, end - k);
    if (r.size == static_cast<int>(k)) return r;
    break;
  }
  // Cutting at `end` keeps the single-byte decode from reading past it.
  return DecodeRune(s.substr(0, end), end - 1);
}

bool HasRune(std::string_view chars, int32_t r) {
  // Decodes `chars` again on every call, so a lookup costs a pass over the cutset.
  for (size_t i = 0; i < chars.size();) {
    DecodedRune c = DecodeRune(chars, i);
    if (c.rune == r) return true;
    i += static_cast<size_t>(c.size);
  }
  return false;
}

// Unicode white space (unicode.IsSpace), as strings.Fields and TrimSpace see it.
bool SpaceAt(std::string_view s, size_t i, int* size) {
  DecodedRune r = DecodeRune(s, i);
  *size = r.size;
  return IsSpaceRune(r.rune);
}

// strings.Title's word separators: ASCII other than letters, digits and '_'; beyond
// ASCII only white space (letters and digits never are).
bool IsTitleSeparator(int32_t r) {
  if (r < 0x80) {
    // Underscore, ASCII letters and ASCII digits continue a word; any other ASCII byte separates
    // words.
    return !((r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_');
  }
  // Beyond ASCII, only white space separates, so a letter such as é continues a word.
  if (IsLetterRune(r) || IsDigitRune(r)) return false;
  return IsSpaceRune(r);
}

}  // namespace

int64_t GoCount(std::string_view s, std::string_view sub) {
  // An empty `sub` matches around every code point, e.g. "hé" gives 3.
  if (sub.empty()) return static_cast<int64_t>(RuneCount(s)) + 1;
  int64_t n = 0;
  // The search resumes after the end of each match, so matches never overlap: "aaaa" holds "aa"
  // twice.
  for (size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size())) ++n;
  return n;
}

int64_t GoIndexAny(std::string_view s, std::string_view chars) {
  if (chars.empty()) return -1;
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    if (HasRune(chars, r.rune)) return static_cast<int64_t>(i);
    i += static_cast<size_t>(r.size);
  }
  return -1;
}

int64_t GoLastIndexAny(std::string_view s, std::string_view chars) {
  if (chars.empty()) return -1;
  for (size_t end = s.size(); end > 0;) {
    DecodedRune r = DecodeLastRune(s, end);
    // `end` moves to the start of the code point before the test, so the offset returned is where
    // that code point begins.
    end -= static_cast<size_t>(r.size);
    if (HasRune(chars, r.rune)) return static_cast<int64_t>(end);
  }
  return -1;
}

bool GoEqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune ra = DecodeRune(a, i);
    DecodedRune rb = DecodeRune(b, j);
    // Code points match if they are equal or fold to the same value.
    if (ra.rune != rb.rune && FoldRune(ra.rune) != FoldRune(rb.rune)) return false;
    i += static_cast<size_t>(ra.size);
    j += static_cast<size_t>(rb.size);
  }
  // Both strings must run out together, so strings with different code point counts never match.
  return i == a.size() && j == b.size();
}

std::vector<std::string_view> GoFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool in_field = false;
  for (size_t i = 0; i < s.size();) {
    int size = 1;
    bool space = SpaceAt(s, i, &size);
    // A field ends at the first space after a non-space. A run of spaces yields no empty pieces,
    // and empty or all-space input yields none at all.
    if (space && in_field) out.push_back(s.substr(start, i - start));
    if (!space && !in_field) start = i;
    in_field = !space;
    i += static_cast<size_t>(size);
  }
  if (in_field) out.push_back(s.substr(start));
  return out;
}

size_t GoSplit(std::string_view s, std::string_view sep, int64_t n, bool after,
               const std::function<void(size_t count, std::string_view piece)>& piece) {
  // n == 0 asks for no pieces, so the callback is never called.
  if (n == 0) return 0;
  if (sep.empty()) {
    // One piece per code point, the last holding the rest.
    int64_t count = static_cast<int64_t>(RuneCount(s));
    // n is clamped to the code point count: "abc" with n 2 gives "a" and "bc". Empty input gives
    // no pieces.
    if (n < 0 || n > count) n = count;
    size_t i = 0;
    for (int64_t k = 0; k + 1 < n; ++k) {
      auto size = static_cast<size_t>(DecodeRune(s, i).size);
      piece(static_cast<size_t>(n), s.substr(i, size));
      i += size;
    }
    if (n > 0) piece(static_cast<size_t>(n), s.substr(i));
    return static_cast<size_t>(n);
  }
  // Go counts the separators first, and so do we: the caller can size its result.
  int64_t count = GoCount(s, sep) + 1;
  // "a,b,c" with sep "," has count 3; n 2 gives "a" and "b,c".
  if (n < 0 || n > count) n = count;
  size_t keep = after ? sep.size() : 0;
  for (int64_t k = 0; k + 1 < n; ++k) {
    // k + 1 < n <= count guarantees that another separator remains, so find cannot fail here.
    size_t m = s.find(sep);
    // SplitAfter keeps the separator at the end of each piece: "a,b" gives "a," and "b".
    piece(static_cast<size_t>(n), s.substr(0, m + keep));
    s.remove_prefix(m + sep.size());
  }
  piece(static_cast<size_t>(n), s);
  return static_cast<size_t>(n);
}

std::optional<std::string> GoReplace(std::string_view s, std::string_view old_s, std::string_view new_s,
                                     int64_t n, size_t limit) {
  // Returns an unchanged copy.
  if (old_s == new_s || n == 0) return std::string(s);
  int64_t m = GoCount(s, old_s);
  if (m == 0) return std::string(s);
  if (n < 0 || m < n) n = m;
  // The length is known before building: refuse early instead of allocating.
  long double size = static_cast<long double>(s.size()) +
                     static_cast<long double>(n) * (static_cast<long double>(new_s.size()) - static_cast<long double>(old_s.size()));
  if (size > static_cast<long double>(limit)) return std::nullopt;
  std::string out;
  out.reserve(static_cast<size_t>(size));
  size_t start = 0;
  for (int64_t i = 0; i < n; ++i) {
    size_t j = start;
    // An empty `old_s` inserts `new_s` at the start and after each code point: "ab" with "-" gives
    // "-a-b-".
    if (old_s.empty()) {
      if (i > 0) j += static_cast<size_t>(DecodeRune(s, start).size);
    } else {
      j = s.find(old_s, start);
    }
    out.append(s.substr(start, j - start));
    out.append(new_s);
    start = j + old_s.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string GoMapCase(std::string_view s, CaseMap to) {
  std::string out(s);
  // ASCII text (the common case) maps byte by byte.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    char from = to == CaseMap::kLower ? 'A' : 'a';
    for (char& c : out) {
      if (c >= from && c <= from + 25) c = static_cast<char>(c ^ 0x20);
    }
    return out;
  }
  // `out` held a copy of the input for the ASCII path and must start empty here.
  out.clear();
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    // In mixed text, ASCII is mapped inline; title case upper-cases ASCII.
    if (r.rune < 0x80 && to != CaseMap::kLower && r.rune >= 'a' && r.rune <= 'z') {
      out.push_back(static_cast<char>(r.rune - 32));
    } else if (r.rune < 0x80 && to == CaseMap::kLower && r.rune >= 'A' && r.rune <= 'Z') {
      out.push_back(static_cast<char>(r.rune + 32));
    } else if (r.rune < 0x80) {
      out.push_back(static_cast<char>(r.rune));
    } else {
      AppendRune(out, to == CaseMap::kUpper ? ToUpperRune(r.rune)
                      : to == CaseMap::kLower ? ToLowerRune(r.rune)
                                              : ToTitleRune(r.rune));
    }
    i += static_cast<size_t>(r.size);
  }
  return out;
}

std::string GoTitle(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Starting with a space makes the first code point follow a separator.
  int32_t prev = ' ';
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    // Every code point after a separator goes through ToTitleRune, whether it is a letter or not.
    AppendRune(out, IsTitleSeparator(prev) ? ToTitleRune(r.rune) : r.rune);
    prev = r.rune;
    i += static_cast<size_t>(r.size);
  }
  return out;
}

std::string_view GoTrim(std::string_view s, std::string_view cutset, bool left, bool right) {
  // An empty cutset leaves `s` unchanged.
  if (s.empty() || cutset.empty()) return s;
  if (left) {
    size_t i = 0;
    while (i < s.size()) {
      DecodedRune r = DecodeRune(s, i);
      if (!HasRune(cutset, r.rune)) break;
      i += static_cast<size_t>(r.size);
    }
    s.remove_prefix(i);
  }
  // The right side is trimmed on what the left trim left, decoding backwards with DecodeLastRune.
  if (right && !s.empty()) {
    size_t end = s.size();
    while (end > 0) {
      DecodedRune r = DecodeLastRune(s, end);
      if (!HasRune(cutset, r.rune)) break;
      end -= static_cast<size_t>(r.size);
    }
    s = s.substr(0, end);
  }
  return s;
}

std::string_view GoTrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    int size = 1;
    if (!SpaceAt(s, start, &size)) break;
    start += static_cast<size_t>(size);
  }
  // Trailing space is then trimmed from the remainder, so all-space input becomes empty.
  s.remove_prefix(start);
  size_t end = s.size();
  while (end > 0) {
    DecodedRune r = DecodeLastRune(s, end);
    if (!IsSpaceRune(r.rune)) break;
    end -= static_cast<size_t>(r.size);
  }
  return s.substr(0, end);
}

}  // namespace tengo
