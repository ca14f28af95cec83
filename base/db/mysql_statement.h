#pragma once

// One server-side prepared statement of a MySQL connection: binds the values, executes, and
// reads the rows into Cells. Owned by its connection's statement cache and used by the
// thread that holds the connection.

#include <mysql.h>

#include <cstddef>
#include <memory>
#include <vector>
#include <string_view>

#include "base/db/connection.h"
#include "base/error.h"
#include "base/time_text.h"

namespace base::db {

struct MySqlSlot;
struct MySqlParams;

class MySqlStatement {
 public:
  // Takes ownership of a prepared statement.
  explicit MySqlStatement(MYSQL_STMT* stmt);
  ~MySqlStatement();
  MySqlStatement(const MySqlStatement&) = delete;
  MySqlStatement& operator=(const MySqlStatement&) = delete;

  // Prepares `sql` on `mysql`; on failure the error is left on `mysql`'s statement error,
  // given back as `err_no` and the text.
  [[nodiscard]] static Result<std::unique_ptr<MySqlStatement>> Prepare(MYSQL* mysql,
                                                                       std::string_view sql,
                                                                       unsigned& err_no);

  // Executes with `params` bound, DATETIME values in `zone`, into `out`. On failure `err_no`
  // is the client's error number (0 for a failure of the caller's own making, such as a
  // wrong number of values).
  [[nodiscard]] Status Run(const Params& params, const Zone& zone, size_t max_rows, Outcome& out,
                           unsigned& err_no);

 private:
  // Reads the rows of the execution's result into `out`, at most `max_rows`.
  [[nodiscard]] Status fetch(const Zone& zone, size_t max_rows, Outcome& out, unsigned& err_no);
  const std::shared_ptr<const Columns>& columnsOf(const MYSQL_FIELD* fields, unsigned n,
                                                  const Zone& zone);
  base::Error fail(unsigned& err_no);

  MYSQL_STMT* stmt_;
  // Reused by every execution: the output buffers, and the column names while they stay.
  std::vector<MySqlSlot> slots_;
  std::vector<MYSQL_BIND> binds_;
  std::shared_ptr<const Columns> columns_;
  std::unique_ptr<MySqlParams> params_;  // the input buffers, reused
};

}  // namespace base::db
