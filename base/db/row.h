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
// A Row owns its values (texts and bytes fetched whole) and shares its column names with the
// other rows of its result. Rows are plain values: copy them, keep them, hand them to other
// threads.

#include <cstdint>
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

// One column's value as the engine gave it. uint64_t only holds BIGINT UNSIGNED values above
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
  [[nodiscard]] int Find(std::string_view name) const;

 private:
  std::vector<std::string> names_;
  // For a wide result: the column indexes ordered by name (equal names by index), searched
  // instead of the names one by one.
  std::vector<uint32_t> by_name_;
  Zone zone_;
};

class Row {
 public:
  // Made by the engines; `cells` has one value per column.
  Row(std::shared_ptr<const Columns> columns, std::vector<Cell> cells);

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

  [[nodiscard]] size_t size() const { return cells_.size(); }
  [[nodiscard]] const std::string& Name(size_t i) const { return columns_->Name(i); }
  [[nodiscard]] const Cell& At(size_t i) const { return cells_[i]; }

 private:
  // The cell of the first column named `column`, or null.
  [[nodiscard]] const Cell* find(std::string_view column) const;

  std::shared_ptr<const Columns> columns_;
  std::vector<Cell> cells_;
};

using Rows = std::vector<Row>;

}  // namespace base::db
