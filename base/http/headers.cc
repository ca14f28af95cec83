/*
 * Keeps header lines as an ordered list of name and value pairs and checks that each pair can go
 * on the wire as one line. Lookups walk the list from the front and match names through
 * EqualsIgnoreCase, so every line of a repeated name is seen, in order. The checks test each byte
 * against a token table built at compile time and stop at the first line that fails.
 */
#include "base/http/headers.h"

#include <algorithm>
#include <array>

namespace base::http {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The token characters of RFC 9110 section 5.6.2, as a table: every header of every request
// is checked, twice when a builder checks what the transport checks again.
constexpr auto kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The cast to unsigned char puts bytes of 0x80 and up at indexes 128 to 255, where the table is
// false, so such bytes are never token characters.
bool isTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

bool breaksLine(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void Headers::Add(std::string name, std::string value) {
  lines_.emplace_back(std::move(name), std::move(value));
}

std::size_t Headers::Remove(std::string_view name) {
  return std::erase_if(lines_, [&](const Line& l) { return EqualsIgnoreCase(l.first, name); });
}

// The view points into the stored value and holds only until the list changes.
std::optional<std::string_view> Headers::First(std::string_view name) const {
  for (const auto& [n, v] : lines_) {
    if (EqualsIgnoreCase(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : lines_) {
    if (EqualsIgnoreCase(n, name)) out.push_back(v);
  }
  return out;
}

Status CheckHeaderLine(std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, isTokenChar)) {
    return Fail(Errorf("invalid header name {:?}", std::string(name)));
  }
  if (std::ranges::any_of(value, breaksLine)) {
    // The value is not quoted back: it may hold a credential.
    return Fail(Errorf("invalid value of header {:?}: CR, LF or NUL", std::string(name)));
  }
  return Ok();
}

Status CheckHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers.Lines()) {
    if (auto ok = CheckHeaderLine(name, value); !ok) return ok;
  }
  return Ok();
}

}  // namespace base::http
