#include "base/db/value.h"

#include <fmt/format.h>

#include "base/parse.h"

namespace base::db {
namespace {

constexpr size_t kTextShown = 256;
constexpr size_t kBytesShown = 16;

}  // namespace

std::string DescribeValue(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NullValue>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (v.size() <= kTextShown) return Quote(v);
          return Quote(std::string_view(v).substr(0, kTextShown)) + "...";
        } else if constexpr (std::is_same_v<T, Bytes>) {
          std::string out = fmt::format("<{} bytes", v.data.size());
          if (!v.data.empty()) out += " ";
          for (size_t i = 0; i < v.data.size() && i < kBytesShown; ++i) {
            fmt::format_to(std::back_inserter(out), "{:02x}", static_cast<unsigned char>(v.data[i]));
          }
          if (v.data.size() > kBytesShown) out += "...";
          return out + ">";
        } else {
          return FormatISO8601Millis(InZone(v));
        }
      },
      value.get());
}

}  // namespace base::db
