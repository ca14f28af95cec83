#pragma once

// What stores run statements through: a Database (the pool) or a Transaction (one pinned
// connection) alike, so one store function serves both.
//
// Statements use "?" placeholders and are prepared on the server (MySQL) or compiled once
// per connection (SQLite); values are always bound. Failures are error values with the
// engine's own text ("Can't connect to server on '127.0.0.1' (111)", "database is locked");
// no exception leaves these calls.

#include <cstdint>
#include <string_view>

#include "base/db/row.h"
#include "base/db/params.h"
#include "base/error.h"

namespace base::db {

enum class Engine { kMySql, kSqlite };

// QueryRow found no row: tell it apart with `error.Is(ErrNoRows)`.
inline const Error ErrNoRows("sql: no rows in result set");
// A statement, Commit or Rollback on a transaction that has already ended.
inline const Error ErrTxDone("sql: transaction has already been committed or rolled back");

struct ExecResult {
  int64_t rows_affected = 0;  // MySQL counts rows changed, not rows matched
  int64_t last_insert_id = 0;
};

class Querier {
 public:
  virtual ~Querier() = default;

  [[nodiscard]] virtual Engine engine() const = 0;

  // A statement without rows (rows it does give are read and dropped).
  [[nodiscard]] virtual Result<ExecResult> Exec(std::string_view sql,
                                                const Params& params = {}) = 0;
  // All rows; no rows is an empty list, not an error.
  [[nodiscard]] virtual Result<Rows> Query(std::string_view sql, const Params& params = {}) = 0;
  // The first row, or ErrNoRows itself when there is none.
  [[nodiscard]] virtual Result<Row> QueryRow(std::string_view sql, const Params& params = {}) = 0;
};

}  // namespace base::db
