#include "base/db/row.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/db/datetime.h"
#include "base/parse.h"

namespace base::db {
namespace {

std::string_view kindName(const Cell& cell) {
  switch (cell.index()) {
    case 0: return "NULL";
    case 1: return "an integer";
    case 2: return "an integer beyond the signed 64-bit range";
    case 3: return "a double";
    case 4: return "a text";
    case 5: return "a point in time";
    default: return "a bit value";
  }
}

base::Error cannot(std::string_view column, const Cell& cell, std::string_view as) {
  return base::Errorf("column \"{}\": cannot read {} as {}", column, kindName(cell), as);
}

std::optional<double> parseDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
  return d;
}

// Each reader gives the value of a non-NULL cell, or nullopt when the kind does not fit.
std::optional<int64_t> readInt(const Cell& cell, const Zone&) {
  if (auto* i = std::get_if<int64_t>(&cell)) return *i;
  if (auto* b = std::get_if<Bits>(&cell)) {
    if (b->value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(b->value);
    }
  }
  if (auto* s = std::get_if<std::string>(&cell)) {
    if (auto n = ParseIntDecimal(*s)) return *n;
  }
  return std::nullopt;
}

std::optional<double> readDouble(const Cell& cell, const Zone&) {
  if (auto* d = std::get_if<double>(&cell)) return *d;
  if (auto* i = std::get_if<int64_t>(&cell)) return static_cast<double>(*i);
  if (auto* u = std::get_if<uint64_t>(&cell)) return static_cast<double>(*u);
  if (auto* s = std::get_if<std::string>(&cell)) return parseDouble(*s);
  return std::nullopt;
}

std::optional<std::string> readText(const Cell& cell, const Zone&) {
  if (auto* s = std::get_if<std::string>(&cell)) return *s;
  if (auto* i = std::get_if<int64_t>(&cell)) return std::to_string(*i);
  if (auto* u = std::get_if<uint64_t>(&cell)) return std::to_string(*u);
  return std::nullopt;
}

std::optional<std::string> readBytes(const Cell& cell, const Zone&) {
  if (auto* s = std::get_if<std::string>(&cell)) return *s;
  return std::nullopt;
}

std::optional<TimePoint> readTime(const Cell& cell, const Zone& zone) {
  if (auto* t = std::get_if<TimePoint>(&cell)) return *t;
  if (auto* s = std::get_if<std::string>(&cell)) {
    if (auto t = ParseDatetime(*s, zone)) return *t;
  }
  return std::nullopt;
}

std::optional<bool> readBit(const Cell& cell, const Zone&) {
  if (auto* b = std::get_if<Bits>(&cell)) return b->value == 1;
  if (auto* i = std::get_if<int64_t>(&cell)) return *i == 1;
  return std::nullopt;
}

std::optional<bool> readBool(const Cell& cell, const Zone&) {
  if (auto* b = std::get_if<Bits>(&cell)) return b->value != 0;
  if (auto* i = std::get_if<int64_t>(&cell)) return *i != 0;
  return std::nullopt;
}

}  // namespace

namespace {

// Up to this many columns a look-up compares the names one by one, which is faster than any
// index over so few.
constexpr size_t kScanned = 8;

// Column names are short: comparing them in line beats a call to memcmp.
bool sameName(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

Columns::Columns(std::vector<std::string> names, Zone zone)
    : names_(std::move(names)), zone_(zone) {
  if (names_.size() <= kScanned) return;
  by_name_.resize(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) by_name_[i] = static_cast<uint32_t>(i);
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [&](uint32_t a, uint32_t b) { return names_[a] < names_[b]; });
}

int Columns::Find(std::string_view name) const {
  if (by_name_.empty()) {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (sameName(names_[i], name)) return static_cast<int>(i);
    }
    return -1;
  }
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [&](uint32_t i, std::string_view n) { return names_[i] < n; });
  if (it == by_name_.end() || names_[*it] != name) return -1;
  return static_cast<int>(*it);
}

Row::Row(std::shared_ptr<const Columns> columns, std::vector<Cell> cells)
    : columns_(std::move(columns)), cells_(std::move(cells)) {}

const Cell* Row::find(std::string_view column) const {
  const int i = columns_->Find(column);
  return i < 0 ? nullptr : &cells_[static_cast<size_t>(i)];
}

namespace {

// A reader gives the value of a non-NULL cell, or nullopt when its kind does not fit; as a
// template argument it is inlined into the accessor.
base::Error missing(std::string_view column) {
  return base::Errorf("no column \"{}\" in the result", column);
}

template <class T, auto Read>
Result<std::optional<T>> readOptional(const Cell* cell, std::string_view column,
                                      const Zone& zone, std::string_view as) {
  if (cell == nullptr) return base::Fail(missing(column));
  if (std::holds_alternative<NullValue>(*cell)) return std::optional<T>();
  std::optional<T> value = Read(*cell, zone);
  if (!value) return base::Fail(cannot(column, *cell, as));
  return value;
}

template <class T, auto Read>
Result<T> readRequired(const Cell* cell, std::string_view column, const Zone& zone,
                       std::string_view as) {
  if (cell == nullptr) return base::Fail(missing(column));
  if (std::holds_alternative<NullValue>(*cell)) {
    return base::Fail(base::Errorf("column \"{}\" is NULL", column));
  }
  std::optional<T> value = Read(*cell, zone);
  if (!value) return base::Fail(cannot(column, *cell, as));
  return std::move(*value);
}

}  // namespace

Result<int64_t> Row::Int(std::string_view column) const {
  return readRequired<int64_t, readInt>(find(column), column, columns_->zone(), "an integer");
}
Result<std::optional<int64_t>> Row::OptInt(std::string_view column) const {
  return readOptional<int64_t, readInt>(find(column), column, columns_->zone(), "an integer");
}

Result<double> Row::Double(std::string_view column) const {
  return readRequired<double, readDouble>(find(column), column, columns_->zone(), "a double");
}
Result<std::optional<double>> Row::OptDouble(std::string_view column) const {
  return readOptional<double, readDouble>(find(column), column, columns_->zone(), "a double");
}

Result<std::string> Row::Text(std::string_view column) const {
  return readRequired<std::string, readText>(find(column), column, columns_->zone(), "a text");
}
Result<std::optional<std::string>> Row::OptText(std::string_view column) const {
  return readOptional<std::string, readText>(find(column), column, columns_->zone(), "a text");
}

Result<std::string> Row::Bytes(std::string_view column) const {
  return readRequired<std::string, readBytes>(find(column), column, columns_->zone(), "bytes");
}
Result<std::optional<std::string>> Row::OptBytes(std::string_view column) const {
  return readOptional<std::string, readBytes>(find(column), column, columns_->zone(), "bytes");
}

Result<TimePoint> Row::Time(std::string_view column) const {
  return readRequired<TimePoint, readTime>(find(column), column, columns_->zone(),
                                           "a point in time");
}
Result<std::optional<TimePoint>> Row::OptTime(std::string_view column) const {
  return readOptional<TimePoint, readTime>(find(column), column, columns_->zone(),
                                           "a point in time");
}

Result<std::optional<bool>> Row::BitBool(std::string_view column) const {
  return readOptional<bool, readBit>(find(column), column, columns_->zone(), "a bit-boolean");
}

Result<bool> Row::Bool(std::string_view column) const {
  return readRequired<bool, readBool>(find(column), column, columns_->zone(), "a boolean");
}

Result<bool> Row::IsNull(std::string_view column) const {
  const Cell* c = find(column);
  if (c == nullptr) return base::Fail(missing(column));
  return std::holds_alternative<NullValue>(*c);
}

}  // namespace base::db
