/*
 * Implements the answer to jq's `valid`. Null is false, and a number is valid unless it is NaN. A
 * string is valid when toFloat reads it and the result is not NaN. Anything else becomes a jq
 * error that names the input and the arguments.
 */
#include "tessard/worker/jq/valid.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tessard::worker::jq {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// glibc reads "nan(chars)" as NaN; the spelling is not a number here.
bool isNanWithPayload(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  // "nan" alone has three characters and passes this test, so it reads as NaN and `valid` answers
  // false, while "nan(1)" is refused.
  if (text.size() <= 3) return false;
  const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  return lower(text[0]) == 'n' && lower(text[1]) == 'a' && lower(text[2]) == 'n';
}

}  // namespace

std::optional<double> toFloat(std::string_view text) {
  // Leading and trailing blanks are refused outright, since strtod would otherwise skip leading
  // ones.
  if (text.empty() || isBlank(text.front()) || isBlank(text.back())) return std::nullopt;
  if (text.find('\0') != std::string_view::npos || isNanWithPayload(text)) return std::nullopt;
  // tessard never calls setlocale, so strtod reads the C locale's decimal point.
  const std::string whole(text);
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(whole.c_str(), &end);
  if (end != whole.c_str() + whole.size()) return std::nullopt;
  // Overflow such as "1e999" is refused, while underflow, which sets ERANGE but leaves a finite
  // result, is kept.
  if (errno == ERANGE && std::isinf(d)) return std::nullopt;
  return d;
}

Value validOf(const Value& input, const Value& arguments) {
  switch (input.kind()) {
    case JV_KIND_NULL:
      return Value(jv_false());
    case JV_KIND_NUMBER:
      return Value(jv_bool(!std::isnan(input.number())));
    case JV_KIND_STRING:
      if (const auto d = toFloat(input.text())) return Value(jv_bool(!std::isnan(*d)));
      break;
    default:
      break;
  }
  const std::string text =
      fmt::format("valid cannot be applied to: {}, {}", Render(input), Render(arguments));
  return Value(jv_invalid_with_msg(String(text).release()));
}

}  // namespace tessard::worker::jq
