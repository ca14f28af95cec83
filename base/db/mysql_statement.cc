/*
 * Runs one prepared MySQL statement: the caller's values are bound as inputs, the statement is
 * executed, and a result set is buffered on the client and read row by row into RowBuilders. Input
 * binds live in MySqlParams and output buffers in one MySqlSlot per column. The statement keeps
 * both and rebinds them only when the shape of a column changes. Prepare must come first. Run
 * binds and executes, then either records the affected rows or calls fetch, which sizes buffers
 * from the max lengths that store_result fills in.
 */
#include "base/db/mysql_statement.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/db/datetime.h"

namespace base::db {

// What each result column is fetched as.
enum class MySqlFetch { kInt, kDouble, kTime, kBits, kBytes };

// The output buffers of one result column.
struct MySqlSlot {
  // Chosen by fetchKind from the column type; addCell reads only the member that matches it.
  MySqlFetch kind = MySqlFetch::kBytes;
  bool is_unsigned = false;
  int64_t integer = 0;
  double real = 0;
  MYSQL_TIME time{};
  std::string bytes;
  // Set by the client to the value's full length, which can exceed bytes.size() after a truncated
  // fetch.
  unsigned long length = 0;
  my_bool is_null = 0;
  // Set by the client when a value did not fit its buffer; fetch uses it to find the columns to
  // fetch again.
  my_bool error = 0;
};

namespace {

MYSQL_TIME toMySqlTime(TimePoint t, const Zone& zone) {
  const Civil c = ToCivil(t, zone);
  MYSQL_TIME m;
  // Zeroes the fields not set below, such as the sign flag, so the bound value carries no stray
  // bits.
  std::memset(&m, 0, sizeof m);
  m.year = static_cast<unsigned>(c.year);
  m.month = c.month;
  m.day = c.day;
  m.hour = c.hour;
  m.minute = c.minute;
  m.second = c.second;
  m.second_part = c.micros;
  m.time_type = MYSQL_TIMESTAMP_DATETIME;
  return m;
}

void addTime(RowBuilder& b, const MYSQL_TIME& m, const Zone& zone) {
  // A zero date (which the strict mode keeps out of new rows) has no instant: keep its text,
  // so reading it as a point in time is an error rather than a made-up time.
  if (m.year == 0 || m.month == 0 || m.day == 0) {
    // For example, year 0, month 0 and day 0 give the text 0000-00-00 00:00:00.
    b.Text(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", m.year, m.month, m.day, m.hour,
                       m.minute, m.second));
    return;
  }
  b.Time(FromCivil(Civil{.year = static_cast<int>(m.year),
                         .month = m.month,
                         .day = m.day,
                         .hour = m.hour,
                         .minute = m.minute,
                         .second = m.second,
                         .micros = static_cast<uint32_t>(m.second_part)},
                   zone));
}


// Integer types, YEAR included, come as 64-bit integers, and DATE, DATETIME and TIMESTAMP come as
// MYSQL_TIME. Every other type, such as DECIMAL or TIME, falls back to raw bytes and becomes text.
MySqlFetch fetchKind(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return MySqlFetch::kInt;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return MySqlFetch::kDouble;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return MySqlFetch::kTime;
    case MYSQL_TYPE_BIT:
      return MySqlFetch::kBits;
    default:
      return MySqlFetch::kBytes;
  }
}


}  // namespace

// The input buffers of the bound values, which must stay put until execute returns; kept by
// the statement so that a run allocates nothing.
struct MySqlParams {
  std::vector<MYSQL_BIND> binds;
  std::vector<MYSQL_TIME> times;
  std::vector<signed char> flags;
};

namespace {

// Integers, doubles, strings and bytes are used in place inside `params`, so `params` must outlive
// the execution. Bools and times are first converted into `s.flags` and `s.times`.
void bindParams(const Params& params, const Zone& zone, MySqlParams& s) {
  s.binds.resize(params.size());
  // Zeroed so that the fields not set below, such as is_null and length, are null pointers; with
  // no length pointer the client takes buffer_length as a string's length.
  std::memset(s.binds.data(), 0, params.size() * sizeof(MYSQL_BIND));
  // Reserved for every value, so that no element moves while the binds point at it.
  s.times.clear();
  s.flags.clear();
  s.times.reserve(params.size());
  s.flags.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = s.binds[i];
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, NullValue>) {
            // No buffer is needed, because the type alone sends NULL.
            b.buffer_type = MYSQL_TYPE_NULL;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = const_cast<int64_t*>(&v);
          } else if constexpr (std::is_same_v<T, double>) {
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = const_cast<double*>(&v);
          } else if constexpr (std::is_same_v<T, bool>) {
            s.flags.push_back(v ? 1 : 0);
            b.buffer_type = MYSQL_TYPE_TINY;
            b.buffer = &s.flags.back();
          } else if constexpr (std::is_same_v<T, std::string>) {
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(v.data());
            b.buffer_length = v.size();
          } else if constexpr (std::is_same_v<T, Bytes>) {
            b.buffer_type = MYSQL_TYPE_BLOB;
            b.buffer = const_cast<char*>(v.data.data());
            b.buffer_length = v.data.size();
          } else {
            // Every remaining alternative goes through toMySqlTime, which renders the instant as
            // civil time in `zone`.
            s.times.push_back(toMySqlTime(v, zone));
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &s.times.back();
          }
        },
        params[i].get());
  }
}

// The bytes a fetch gave the slot.
std::string_view fetched(const MySqlSlot& s) {
  // Clamped to the buffer: after a truncated fetch, `length` is the full size while `bytes` holds
  // only the part that fit.
  return std::string_view(s.bytes.data(), std::min<size_t>(s.length, s.bytes.size()));
}

uint64_t bitsValue(std::string_view bytes) {
  uint64_t v = 0;
  // Big-endian: the bytes 0x01 0x02 give 0x0102, which is 258.
  for (const char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

void addCell(RowBuilder& b, const MySqlSlot& s, const Zone& zone) {
  if (s.is_null) return b.Null();
  switch (s.kind) {
    case MySqlFetch::kInt:
      // An unsigned BIGINT above INT64_MAX arrives with the sign bit set, and the cast restores
      // it: -1 becomes 18446744073709551615.
      if (s.is_unsigned && s.integer < 0) return b.Unsigned(static_cast<uint64_t>(s.integer));
      return b.Int(s.integer);
    case MySqlFetch::kDouble: return b.Double(s.real);
    case MySqlFetch::kTime: return addTime(b, s.time, zone);
    case MySqlFetch::kBits: return b.Bits(bitsValue(fetched(s)));
    case MySqlFetch::kBytes: return b.Text(fetched(s));
  }
  // Reached only if `kind` holds a value outside the enumerators.
  b.Null();
}


// Points `b` at the output buffers of `s` for a column of `field`, unless it points there
// already from the last execution.
void bindSlot(const MYSQL_FIELD& field, MySqlSlot& s, MYSQL_BIND& b) {
  const MySqlFetch kind = fetchKind(field.type);
  const bool is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
  const bool bytes = kind == MySqlFetch::kBytes || kind == MySqlFetch::kBits;
  // At least one byte, so a column whose values are all empty still gets a buffer.
  const size_t room = std::max<unsigned long>(field.max_length, 1);
  // Cleared on each execution, so a flag left from the previous result does not read as null or
  // truncated.
  s.is_null = 0;
  s.error = 0;
  // The rebind is skipped when kind and sign match and, for byte columns, the buffer is still big
  // enough and has not moved. A truncation refetch resizes `bytes` and updates the bind to match.
  if (b.buffer != nullptr && s.kind == kind && s.is_unsigned == is_unsigned &&
      (!bytes || (s.bytes.size() >= room && b.buffer == s.bytes.data() &&
                  b.buffer_length == s.bytes.size()))) {
    return;
  }
  s.kind = kind;
  s.is_unsigned = is_unsigned;
  // Reset so that nothing from an earlier shape, such as is_unsigned or buffer_length, carries
  // over.
  b = MYSQL_BIND{};
  b.is_null = &s.is_null;
  b.length = &s.length;
  b.error = &s.error;
  switch (kind) {
    case MySqlFetch::kInt:
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.integer;
      b.is_unsigned = is_unsigned;
      break;
    case MySqlFetch::kDouble:
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &s.real;
      break;
    case MySqlFetch::kTime:
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &s.time;
      break;
    case MySqlFetch::kBits:
    case MySqlFetch::kBytes:
      s.bytes.resize(room);
      // BIT also comes as raw bytes, which bitsValue decodes.
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = s.bytes.data();
      b.buffer_length = s.bytes.size();
      break;
  }
}

}  // namespace

MySqlStatement::MySqlStatement(MYSQL_STMT* stmt)
    : stmt_(stmt), params_(std::make_unique<MySqlParams>()) {}

// Also frees the prepared statement on the server.
MySqlStatement::~MySqlStatement() { mysql_stmt_close(stmt_); }

// The number and the text both come from the statement's last error, so this must be called right
// after the failing call.
base::Error MySqlStatement::fail(unsigned& err_no) {
  err_no = mysql_stmt_errno(stmt_);
  return base::Error(mysql_stmt_error(stmt_));
}

Result<std::unique_ptr<MySqlStatement>> MySqlStatement::Prepare(MYSQL* mysql,
                                                                std::string_view sql,
                                                                unsigned& err_no) {
  MYSQL_STMT* stmt = mysql_stmt_init(mysql);
  if (stmt == nullptr) {
    err_no = mysql_errno(mysql);
    return base::Fail(base::Error(mysql_error(mysql)));
  }
  // Owned before prepare, so a failed prepare still closes the handle in the destructor.
  auto owned = std::make_unique<MySqlStatement>(stmt);
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) return base::Fail(owned->fail(err_no));
  // Lets store_result work out each column's longest value, so buffers are sized once.
  const my_bool update_max_length = 1;
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  return owned;
}

Status MySqlStatement::Run(const Params& params, const Zone& zone, size_t max_rows, Outcome& out,
                           unsigned& err_no) {
  // Cleared first, so failures made here, such as a wrong count, report 0.
  err_no = 0;
  const unsigned long wanted = mysql_stmt_param_count(stmt_);
  if (wanted != params.size()) {
    return base::Fail(WrongValueCount(wanted, params.size()));
  }
  // With no placeholders nothing is bound, and params_ keeps its earlier binds unused.
  if (!params.empty()) {
    bindParams(params, zone, *params_);
    if (mysql_stmt_bind_param(stmt_, params_->binds.data()) != 0) return base::Fail(fail(err_no));
  }
  if (mysql_stmt_execute(stmt_) != 0) return base::Fail(fail(err_no));
  // No result columns, as for INSERT or UPDATE, so only the counts are read.
  if (mysql_stmt_field_count(stmt_) == 0) {
    out.exec.rows_affected = static_cast<int64_t>(mysql_stmt_affected_rows(stmt_));
    out.exec.last_insert_id = static_cast<int64_t>(mysql_stmt_insert_id(stmt_));
    return Ok();
  }
  auto fetched = fetch(zone, max_rows, out, err_no);
  // Frees the buffered rows whether fetch succeeded or not, including any rows beyond max_rows
  // that were never read.
  mysql_stmt_free_result(stmt_);
  return fetched;
}

// The columns of this execution's result, reused from the last one when they are the same.
const std::shared_ptr<const Columns>& MySqlStatement::columnsOf(const MYSQL_FIELD* fields,
                                                                unsigned n, const Zone& zone) {
  // Compared by count and name. On a match the same shared object goes to every row, so the rows
  // of many executions share one Columns.
  bool same = columns_ && columns_->size() == n;
  for (unsigned i = 0; same && i < n; ++i) {
    same = columns_->Is(i, std::string_view(fields[i].name, fields[i].name_length));
  }
  if (!same) {
    std::vector<std::string> names;
    names.reserve(n);
    for (unsigned i = 0; i < n; ++i) names.emplace_back(fields[i].name, fields[i].name_length);
    columns_ = std::make_shared<const Columns>(std::move(names), zone);
  }
  return columns_;
}

Status MySqlStatement::fetch(const Zone& zone, size_t max_rows, Outcome& out, unsigned& err_no) {
  // Buffers the whole result on the client and fills each field's max_length, which bindSlot uses
  // for sizing.
  if (mysql_stmt_store_result(stmt_) != 0) return base::Fail(fail(err_no));
  // The statement's own field list (public in Connector/C), which store_result has given each
  // column's longest value; mysql_stmt_result_metadata would copy it for every execution.
  const unsigned n = stmt_->field_count;
  const MYSQL_FIELD* fields = stmt_->fields;
  if (fields == nullptr) return base::Fail(base::Error("result without column descriptions"));
  const std::shared_ptr<const Columns>& columns = columnsOf(fields, n, zone);

  // Only a change in the column count resets slots and binds; otherwise bindSlot decides for each
  // column.
  if (slots_.size() != n) {
    slots_.assign(n, MySqlSlot{});
    binds_.assign(n, MYSQL_BIND{});
  }
  for (unsigned i = 0; i < n; ++i) bindSlot(fields[i], slots_[i], binds_[i]);
  if (mysql_stmt_bind_result(stmt_, binds_.data()) != 0) return base::Fail(fail(err_no));

  // Stops at max_rows; Run's free_result drops the rest.
  while (out.Kept() < max_rows) {
    const int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) break;
    // 1 is an error, and MYSQL_DATA_TRUNCATED means some column did not fit.
    if (rc == 1) return base::Fail(fail(err_no));
    if (rc == MYSQL_DATA_TRUNCATED) {
      // Only when max_length was short; fetch the whole value again.
      for (unsigned i = 0; i < n; ++i) {
        MySqlSlot& s = slots_[i];
        if (!s.error || (s.kind != MySqlFetch::kBytes && s.kind != MySqlFetch::kBits)) continue;
        // `s.length` holds the full length: a 300-byte value fetched into a 256-byte buffer grows
        // `bytes` to 300.
        s.bytes.resize(s.length);
        binds_[i].buffer = s.bytes.data();
        binds_[i].buffer_length = s.bytes.size();
        if (mysql_stmt_fetch_column(stmt_, &binds_[i], i, 0) != 0) return base::Fail(fail(err_no));
      }
      // The buffers moved, so they are bound again. The next execution's bindSlot then finds them
      // matching and keeps them.
      if (mysql_stmt_bind_result(stmt_, binds_.data()) != 0) return base::Fail(fail(err_no));
    }
    // The sum of the text lengths, so the RowBuilder can reserve once; BIT values become integers
    // and are not counted.
    size_t bytes = 0;
    for (const MySqlSlot& s : slots_) {
      if (!s.is_null && s.kind == MySqlFetch::kBytes) bytes += fetched(s).size();
    }
    RowBuilder row(out.Next(), columns, bytes);
    for (const MySqlSlot& s : slots_) addCell(row, s, zone);
    row.Finish();
  }
  return Ok();
}

}  // namespace base::db
