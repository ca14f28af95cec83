#pragma once

// Reads many columns of one Row with a single error check, for stores that fill a record:
//
//   RowReader r(*row);
//   Message m;
//   m.id = r.Text("id");
//   m.state = r.Int("state");
//   m.deleted_at = r.OptTime("deleted_at");
//   if (!r.Ok()) return base::Fail("failed find message", r.Error());
//
// Each accessor gives the column's value, or the type's empty value when that read fails;
// Error() is the first failure, naming its column. Used by one thread; the Row must
// outlive the reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/row.h"
#include "base/error.h"

namespace base::db {

class RowReader {
 public:
  explicit RowReader(const Row& row) : row_(row) {}

  int64_t Int(std::string_view column) { return take(row_.Int(column)); }
  std::optional<int64_t> OptInt(std::string_view column) { return take(row_.OptInt(column)); }
  double Double(std::string_view column) { return take(row_.Double(column)); }
  std::optional<double> OptDouble(std::string_view column) { return take(row_.OptDouble(column)); }
  std::string Text(std::string_view column) { return take(row_.Text(column)); }
  std::optional<std::string> OptText(std::string_view column) { return take(row_.OptText(column)); }
  std::string Bytes(std::string_view column) { return take(row_.Bytes(column)); }
  std::optional<std::string> OptBytes(std::string_view column) {
    return take(row_.OptBytes(column));
  }
  TimePoint Time(std::string_view column) { return take(row_.Time(column)); }
  std::optional<TimePoint> OptTime(std::string_view column) { return take(row_.OptTime(column)); }
  std::optional<bool> BitBool(std::string_view column) { return take(row_.BitBool(column)); }
  bool Bool(std::string_view column) { return take(row_.Bool(column)); }

  [[nodiscard]] bool Ok() const { return !error_.has_value(); }
  // The first failure; only when !Ok().
  [[nodiscard]] const base::Error& Error() const { return *error_; }
  // Ok() as a Status, for `return reader.Status();`.
  [[nodiscard]] base::Status Status() const {
    if (error_) return base::Fail(*error_);
    return base::Ok();
  }

 private:
  template <class T>
  T take(Result<T> value) {
    if (value) return std::move(*value);
    if (!error_) error_ = value.error();
    return T{};
  }

  const Row& row_;
  std::optional<base::Error> error_;
};

}  // namespace base::db
