#include "tengo/errors.h"

#include <fmt/format.h>

namespace tengo {
namespace {
constexpr char kSep = '\x1f';
}

base::Error InvalidArgumentType(std::string_view name, std::string_view expected,
                                std::string_view found) {
  return base::Error::Wrap(fmt::format("{}{}{}{}{}", name, kSep, expected, kSep, found),
                           ErrInvalidArgumentType);
}

std::optional<ArgumentTypeParts> AsInvalidArgumentType(const base::Error& e) {
  if (e.Cause() == nullptr || !(*e.Cause() == ErrInvalidArgumentType)) return std::nullopt;
  const std::string& s = e.Own();
  size_t a = s.find(kSep);
  size_t b = a == std::string::npos ? a : s.find(kSep, a + 1);
  if (b == std::string::npos) return std::nullopt;
  return ArgumentTypeParts{s.substr(0, a), s.substr(a + 1, b - a - 1), s.substr(b + 1)};
}

std::string ErrorText(const base::Error& e) {
  if (auto p = AsInvalidArgumentType(e)) {
    return fmt::format("invalid type for argument '{}': expected {}, found {}", p->name,
                       p->expected, p->found);
  }
  return e.Text();
}

}  // namespace tengo
