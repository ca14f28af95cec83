#pragma once

// One result row, read by column name through typed accessors:
//
//   auto row = db.QueryRow("SELECT id, state, deleted_at FROM message WHERE id = ?", {id});
//   if (!row) return base::Fail("failed find message", row.error());  // ErrNoRows or a failure
//   auto state = row->Int("state");                 // Result<int64_t>
//   auto deleted = row->OptTime("deleted_at");      // Result<std::optional<TimePoint>>
//
// Every accessor gives an error value, never a guess: an unknown column, NULL where the
// accessor is not optional, or a value of a kind it cannot read ("column \"state\": cannot
// read a text as an integer"). Conversions that are exact are made: an integer or a decimal
// text reads as a double, an integer text (DECIMAL, SUM()) as an integer, a DATETIME text
// (SQLite) as a point in time.
//
// A Row owns its values (texts and bytes fetched whole, all in one piece: inside the row for
// a narrow one, one allocation for a wide one) and shares its column names with the other
// rows of its result. Rows are plain values: copy them, keep them, hand them to other threads.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/db/value.h"
#include "base/error.h"
#include "base/time_text.h"

namespace base::db {

// The bits of a BIT(n) column, the first byte the highest.
struct Bits {
  uint64_t value = 0;
  friend bool operator==(Bits, Bits) = default;
};

// One column's value, for rows made by hand. uint64_t only holds BIGINT UNSIGNED values above
// the int64 range; texts and bytes are both std::string.
using Cell = std::variant<NullValue, int64_t, uint64_t, double, std::string, TimePoint, Bits>;

// The names of a result's columns, and the zone its DATETIME texts are read in. Made once
// for a statement's result and shared by its rows; immutable, so any thread may read it.
class Columns {
 public:
  Columns() = default;
  Columns(std::vector<std::string> names, Zone zone);

  [[nodiscard]] size_t size() const { return names_.size(); }
  [[nodiscard]] const std::string& Name(size_t i) const { return names_[i]; }
  [[nodiscard]] const Zone& zone() const { return zone_; }

  // The index of the first column named `name`, or -1.
  [[nodiscard]] int Find(std::string_view name) const {
    if (!by_name_.empty()) return findWide(name);
    // Few columns: compared one by one, which beats any index over so few.
    for (size_t i = 0; i < names_.size(); ++i) {
      if (Is(i, name)) return static_cast<int>(i);
    }
    return -1;
  }
  // Whether column `i` is named `name`; in line, as names are short and a call to memcmp
  // costs more than the comparison.
  [[nodiscard]] bool Is(size_t i, std::string_view name) const {
    const std::string& n = names_[i];
    if (n.size() != name.size()) return false;
    size_t k = 0;
    while (k < n.size() && n[k] == name[k]) ++k;
    return k == n.size();
  }

 private:
  [[nodiscard]] int findWide(std::string_view name) const;

  std::vector<std::string> names_;
  // For a wide result: the column indexes ordered by name (equal names by index), searched
  // instead of the names one by one.
  std::vector<uint32_t> by_name_;
  Zone zone_;
};

// How a Row keeps a cell: the kinds of Cell, in its order, and a slot of 16 bytes with the
// value or, for a text, where its bytes are in the row.
enum class CellKind : uint8_t { kNull, kInt, kUnsigned, kDouble, kText, kTime, kBits };
struct CellSlot {
  uint64_t word = 0;       // the value's bits; for a text, where its bytes start
  uint64_t size : 56 = 0;  // a text's length
  uint64_t kind : 8 = 0;   // a CellKind
};

// The bytes of one row (its CellSlots, then its texts): inside the object up to kInline
// bytes, which is a narrow row such as a look-up of a few columns, on the heap beyond.
class RowBytes {
 public:
  static constexpr size_t kInline = 96;

  RowBytes() = default;
  RowBytes(const RowBytes& other);
  RowBytes(RowBytes&& other) noexcept { take(other); }
  RowBytes& operator=(const RowBytes& other);
  RowBytes& operator=(RowBytes&& other) noexcept;
  ~RowBytes() {
    if (onHeap()) delete[] data_;
  }

  [[nodiscard]] char* data() { return data_; }
  [[nodiscard]] const char* data() const { return data_; }
  [[nodiscard]] size_t size() const { return size_; }
  // Keeps the first bytes, up to `n`; bytes beyond those kept are not set.
  void resize(size_t n) {
    if (n > capacity_) reallocate(n);
    size_ = n;
  }
  // As resize, with room for more to come when it reallocates.
  void grow(size_t n) {
    if (n > capacity_) reallocate(std::max(n, 2 * capacity_));
    size_ = n;
  }
  // As resize to fewer bytes, and gives back room beyond twice what is kept.
  void fit(size_t n) {
    size_ = n;
    if (onHeap() && capacity_ - n > n) shrink();
  }

 private:
  [[nodiscard]] bool onHeap() const { return data_ != inline_; }
  void reallocate(size_t n);
  void shrink();
  void release();
  // Takes the bytes of `other`, which is left empty; only when this holds none on the heap.
  // The inline room is copied whole: a copy of known length is a few moves in line.
  void take(RowBytes& other) noexcept {
    if (other.onHeap()) {
      data_ = other.data_;
      capacity_ = other.capacity_;
      other.data_ = other.inline_;
      other.capacity_ = kInline;
    } else {
      std::memcpy(inline_, other.inline_, kInline);
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  char* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInline;
  alignas(CellSlot) char inline_[kInline];
};

class RowBuilder;
struct CellView;

class Row {
 public:
  // A row of no columns, for a RowBuilder to fill: every accessor finds no column.
  Row() = default;
  // A row made by hand (tests, tools); the engines make theirs with a RowBuilder. `cells`
  // has one value per column.
  Row(std::shared_ptr<const Columns> columns, const std::vector<Cell>& cells);

  [[nodiscard]] Result<int64_t> Int(std::string_view column) const;
  [[nodiscard]] Result<std::optional<int64_t>> OptInt(std::string_view column) const;
  [[nodiscard]] Result<double> Double(std::string_view column) const;
  [[nodiscard]] Result<std::optional<double>> OptDouble(std::string_view column) const;
  // A text or byte column; an integer reads as its decimal text.
  [[nodiscard]] Result<std::string> Text(std::string_view column) const;
  [[nodiscard]] Result<std::optional<std::string>> OptText(std::string_view column) const;
  // A byte or text column, whole and unchanged.
  [[nodiscard]] Result<std::string> Bytes(std::string_view column) const;
  [[nodiscard]] Result<std::optional<std::string>> OptBytes(std::string_view column) const;
  [[nodiscard]] Result<TimePoint> Time(std::string_view column) const;
  [[nodiscard]] Result<std::optional<TimePoint>> OptTime(std::string_view column) const;
  // A BIT(1) column: 1 is true, any other value false, NULL absent. An integer column reads
  // the same way (1 true), so a BOOLEAN/TINYINT(1) or SQLite column works too.
  [[nodiscard]] Result<std::optional<bool>> BitBool(std::string_view column) const;
  // A boolean (TINYINT(1)/BIT(1)/SQLite integer) that must not be NULL: non-zero is true.
  [[nodiscard]] Result<bool> Bool(std::string_view column) const;

  [[nodiscard]] Result<bool> IsNull(std::string_view column) const;

  [[nodiscard]] size_t size() const { return columns_ ? columns_->size() : 0; }
  [[nodiscard]] const std::string& Name(size_t i) const { return columns_->Name(i); }

 private:
  friend class RowBuilder;

  // The cell of the first column named `column`, if there is one.
  [[nodiscard]] std::optional<CellView> find(std::string_view column) const;

  std::shared_ptr<const Columns> columns_;
  // Every cell in one piece, so that a row costs one allocation at most however many texts
  // it holds: one CellSlot per column, then the bytes of its texts.
  RowBytes bytes_;
};

// Makes a Row cell by cell, in column order, in a single allocation, in the row's own place:
// how the engines make theirs. Used by one thread; `columns` is shared with the row made.
class RowBuilder {
 public:
  // Makes `row` (whatever it held before) a row of `columns`, whose texts and byte strings
  // hold `bytes` bytes in all, or about: more cost a reallocation.
  RowBuilder(Row& row, std::shared_ptr<const Columns> columns, size_t bytes);

  void Null() { put(CellKind::kNull, 0); }
  void Int(int64_t v) { put(CellKind::kInt, static_cast<uint64_t>(v)); }
  void Unsigned(uint64_t v) { put(CellKind::kUnsigned, v); }
  void Double(double v) { put(CellKind::kDouble, std::bit_cast<uint64_t>(v)); }
  void Time(TimePoint v) {
    put(CellKind::kTime, static_cast<uint64_t>(v.time_since_epoch().count()));
  }
  void Bits(uint64_t v) { put(CellKind::kBits, v); }
  // A text or byte string, copied.
  void Text(std::string_view v) {
    if (v.size() > bytes_.size() - end_) bytes_.grow(end_ + v.size());  // beyond those announced
    if (!v.empty()) std::memcpy(bytes_.data() + end_, v.data(), v.size());
    put(CellKind::kText, end_, v.size());
    end_ += v.size();
  }

  // The bytes of the texts given so far.
  [[nodiscard]] size_t TextBytes() const { return end_ - count_ * sizeof(CellSlot); }

  // Completes the row; the builder is spent. Cells not given are NULL.
  void Finish();

 private:
  void put(CellKind kind, uint64_t word, uint64_t size = 0) {
    if (cells_ == count_) return;  // more cells than columns: not kept
    CellSlot slot;
    slot.word = word;
    slot.size = size;
    slot.kind = static_cast<uint64_t>(kind);
    std::memcpy(bytes_.data() + cells_ * sizeof(CellSlot), &slot, sizeof slot);
    ++cells_;
  }

  RowBytes& bytes_;   // the row's
  size_t count_;      // cells wanted
  size_t cells_ = 0;  // given so far
  size_t end_;        // where the next text's bytes go
};

using Rows = std::vector<Row>;

}  // namespace base::db
