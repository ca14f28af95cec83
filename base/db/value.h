#pragma once

// The values a statement's "?" placeholders are bound to. Values are always bound, never
// written into the SQL text, so quotes, backslashes, NUL bytes and SQL keywords in a text
// reach the database unchanged.
//
//   db.Exec("INSERT INTO message (id, state, message_received, completed_at) VALUES (?,?,?,?)",
//           {id, int64_t{2}, db::Bytes(payload), db::Null()});
//
// A Value owns its data; Params (params.h) may be built from temporaries.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/time_text.h"

namespace base::db {

// A byte string: bound as binary (BLOB), so 0x00 and 0x80-0xFF bytes round-trip unchanged.
struct Bytes {
  std::string data;
  explicit Bytes(std::string d) : data(std::move(d)) {}
  explicit Bytes(std::string_view d) : data(d) {}
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

struct NullValue {
  friend bool operator==(NullValue, NullValue) = default;
};
inline NullValue Null() { return {}; }

class Value {
 public:
  using Variant = std::variant<NullValue, int64_t, double, bool, std::string, Bytes, TimePoint>;

  Value() = default;
  Value(NullValue) {}
  Value(std::nullopt_t) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T v) : v_(static_cast<int64_t>(v)) {}
  Value(bool v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Bytes v) : v_(std::move(v)) {}
  Value(TimePoint v) : v_(v) {}
  // A point in time of any precision, cut to nanoseconds.
  template <class D>
    requires(!std::same_as<D, TimePoint::duration>)
  Value(std::chrono::sys_time<D> v)
      : v_(std::chrono::time_point_cast<TimePoint::duration>(v)) {}
  // Absent is NULL.
  template <class T>
  Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  [[nodiscard]] const Variant& get() const { return v_; }
  [[nodiscard]] bool IsNull() const { return std::holds_alternative<NullValue>(v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Variant v_;
};

// How a value shows in a statement log line: numbers as they are, texts quoted (at most 256
// bytes, then "..."), bytes as hexadecimal (at most 16 bytes, then "...") with their length,
// times in RFC 3339 with milliseconds in UTC, NULL as NULL.
[[nodiscard]] std::string DescribeValue(const Value& value);

}  // namespace base::db
