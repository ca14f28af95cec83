#include "base/db/row.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "base/db/datetime.h"
#include "base/parse.h"

namespace base::db {

// A kept cell as the readers see it.
struct CellView {
  CellKind kind = CellKind::kNull;
  uint64_t word = 0;
  std::string_view bytes;  // of a text

  [[nodiscard]] int64_t integer() const { return static_cast<int64_t>(word); }
  [[nodiscard]] double real() const { return std::bit_cast<double>(word); }
  [[nodiscard]] TimePoint time() const {
    return TimePoint(TimePoint::duration(static_cast<int64_t>(word)));
  }
};

namespace {

std::string_view kindName(CellKind kind) {
  switch (kind) {
    case CellKind::kNull: return "NULL";
    case CellKind::kInt: return "an integer";
    case CellKind::kUnsigned: return "an integer beyond the signed 64-bit range";
    case CellKind::kDouble: return "a double";
    case CellKind::kText: return "a text";
    case CellKind::kTime: return "a point in time";
    case CellKind::kBits: return "a bit value";
  }
  return "a bit value";
}

base::Error cannot(std::string_view column, const CellView& cell, std::string_view as) {
  return base::Errorf("column \"{}\": cannot read {} as {}", column, kindName(cell.kind), as);
}

std::optional<double> parseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string copy(text);  // strtod wants a terminated text
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || errno == ERANGE) return std::nullopt;
  return d;
}

// Each reader sets `out` to the value of a non-NULL cell, or gives false when its kind does
// not fit. Forced in line: each accessor is then one test of the kind.
#define BASE_DB_READER [[gnu::always_inline]] inline bool

// Sets `out` to what a parse gave, when it gave a value.
template <class T, class Parsed>
bool setFrom(const Parsed& parsed, T& out) {
  if (!parsed) return false;
  out = *parsed;
  return true;
}

BASE_DB_READER readInt(const CellView& cell, const Zone&, int64_t& out) {
  switch (cell.kind) {
    case CellKind::kInt: out = cell.integer(); return true;
    case CellKind::kBits:
      if (cell.word > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
      out = static_cast<int64_t>(cell.word);
      return true;
    case CellKind::kText: return setFrom(ParseIntDecimal(cell.bytes), out);
    default: return false;
  }
}

BASE_DB_READER readDouble(const CellView& cell, const Zone&, double& out) {
  switch (cell.kind) {
    case CellKind::kDouble: out = cell.real(); return true;
    case CellKind::kInt: out = static_cast<double>(cell.integer()); return true;
    case CellKind::kUnsigned: out = static_cast<double>(cell.word); return true;
    case CellKind::kText: return setFrom(parseDouble(cell.bytes), out);
    default: return false;
  }
}

BASE_DB_READER readText(const CellView& cell, const Zone&, std::string& out) {
  switch (cell.kind) {
    case CellKind::kText: out.assign(cell.bytes); return true;
    case CellKind::kInt: out = std::to_string(cell.integer()); return true;
    case CellKind::kUnsigned: out = std::to_string(cell.word); return true;
    default: return false;
  }
}

BASE_DB_READER readBytes(const CellView& cell, const Zone&, std::string& out) {
  if (cell.kind != CellKind::kText) return false;
  out.assign(cell.bytes);
  return true;
}

BASE_DB_READER readTime(const CellView& cell, const Zone& zone, TimePoint& out) {
  if (cell.kind == CellKind::kTime) {
    out = cell.time();
    return true;
  }
  return cell.kind == CellKind::kText && setFrom(ParseDatetime(cell.bytes, zone), out);
}

BASE_DB_READER readBit(const CellView& cell, const Zone&, bool& out) {
  if (cell.kind != CellKind::kBits && cell.kind != CellKind::kInt) return false;
  out = cell.word == 1;
  return true;
}

BASE_DB_READER readBool(const CellView& cell, const Zone&, bool& out) {
  if (cell.kind != CellKind::kBits && cell.kind != CellKind::kInt) return false;
  out = cell.word != 0;
  return true;
}

#undef BASE_DB_READER

}  // namespace

namespace {

// Up to this many columns a look-up compares the names one by one (see Find).
constexpr size_t kScanned = 8;

}  // namespace

Columns::Columns(std::vector<std::string> names, Zone zone)
    : names_(std::move(names)), zone_(zone) {
  if (names_.size() <= kScanned) return;
  by_name_.resize(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) by_name_[i] = static_cast<uint32_t>(i);
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [&](uint32_t a, uint32_t b) { return names_[a] < names_[b]; });
}

int Columns::findWide(std::string_view name) const {
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [&](uint32_t i, std::string_view n) { return names_[i] < n; });
  if (it == by_name_.end() || names_[*it] != name) return -1;
  return static_cast<int>(*it);
}

RowBytes::RowBytes(const RowBytes& other) {
  resize(other.size_);
  if (size_ > 0) std::memcpy(data_, other.data_, size_);
}

RowBytes& RowBytes::operator=(const RowBytes& other) {
  if (this != &other) {
    resize(other.size_);
    if (size_ > 0) std::memcpy(data_, other.data_, size_);
  }
  return *this;
}

RowBytes& RowBytes::operator=(RowBytes&& other) noexcept {
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

void RowBytes::reallocate(size_t n) {
  char* room = new char[n];
  if (size_ > 0) std::memcpy(room, data_, size_);
  release();
  data_ = room;
  capacity_ = n;
}

void RowBytes::shrink() {
  char* heap = data_;
  if (size_ <= kInline) {
    std::memcpy(inline_, heap, size_);
    data_ = inline_;
    capacity_ = kInline;
  } else {
    data_ = new char[size_];
    std::memcpy(data_, heap, size_);
    capacity_ = size_;
  }
  delete[] heap;
}

void RowBytes::release() {
  if (onHeap()) delete[] data_;
  data_ = inline_;
  capacity_ = kInline;
}

RowBuilder::RowBuilder(Row& row, std::shared_ptr<const Columns> columns, size_t bytes)
    : bytes_(row.bytes_), count_(columns->size()), end_(count_ * sizeof(CellSlot)) {
  row.columns_ = std::move(columns);
  // Every byte is written before the row is read: slots by put (or Finish), texts by Text.
  bytes_.resize(end_ + bytes);
}

void RowBuilder::Finish() {
  while (cells_ < count_) Null();
  bytes_.fit(end_);  // bytes announced but not given
}

Row::Row(std::shared_ptr<const Columns> columns, const std::vector<Cell>& cells) {
  size_t bytes = 0;
  for (const Cell& cell : cells) {
    if (auto* s = std::get_if<std::string>(&cell)) bytes += s->size();
  }
  RowBuilder b(*this, std::move(columns), bytes);
  for (const Cell& cell : cells) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, NullValue>) {
            b.Null();
          } else if constexpr (std::is_same_v<T, int64_t>) {
            b.Int(v);
          } else if constexpr (std::is_same_v<T, uint64_t>) {
            b.Unsigned(v);
          } else if constexpr (std::is_same_v<T, double>) {
            b.Double(v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            b.Text(v);
          } else if constexpr (std::is_same_v<T, TimePoint>) {
            b.Time(v);
          } else {
            b.Bits(v.value);
          }
        },
        cell);
  }
  b.Finish();
}

// In line in each accessor, its only callers.
[[gnu::always_inline]] inline std::optional<CellView> Row::find(std::string_view column) const {
  if (!columns_) return std::nullopt;
  const int i = columns_->Find(column);
  if (i < 0) return std::nullopt;
  CellSlot slot;
  std::memcpy(&slot, bytes_.data() + static_cast<size_t>(i) * sizeof(CellSlot), sizeof slot);
  CellView cell{.kind = static_cast<CellKind>(slot.kind), .word = slot.word, .bytes = {}};
  if (cell.kind == CellKind::kText) {
    cell.bytes = std::string_view(bytes_.data() + slot.word, slot.size);
  }
  return cell;
}

namespace {

base::Error missing(std::string_view column) {
  return base::Errorf("no column \"{}\" in the result", column);
}

// The accessors over a reader. One result object, returned by name, so that the value is
// made where the caller wants it.
template <class T, auto Read>
Result<std::optional<T>> readOptional(const std::optional<CellView>& cell,
                                      std::string_view column, const Zone& zone,
                                      std::string_view as) {
  Result<std::optional<T>> out;
  if (!cell) {
    out = base::Fail(missing(column));
  } else if (cell->kind != CellKind::kNull && !Read(*cell, zone, out->emplace())) {
    out = base::Fail(cannot(column, *cell, as));
  }
  return out;
}

template <class T, auto Read>
Result<T> readRequired(const std::optional<CellView>& cell, std::string_view column,
                       const Zone& zone, std::string_view as) {
  Result<T> out;
  if (!cell) {
    out = base::Fail(missing(column));
  } else if (cell->kind == CellKind::kNull) {
    out = base::Fail(base::Errorf("column \"{}\" is NULL", column));
  } else if (!Read(*cell, zone, *out)) {
    out = base::Fail(cannot(column, *cell, as));
  }
  return out;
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
  const std::optional<CellView> cell = find(column);
  if (!cell) return base::Fail(missing(column));
  return cell->kind == CellKind::kNull;
}

}  // namespace base::db
