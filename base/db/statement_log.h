#pragma once

// The statement logger of a database handle: one line per statement that failed (a QueryRow
// that found no row counts) and per statement slower than a threshold (200 ms by default),
// and, for a handle made with Database::Debug(), one line per statement:
//
//   2026/12/16 08:31:56 sql: no rows in result set [0.412ms] [rows:0] SELECT id FROM t WHERE id = ? [42]
//   2026/12/16 08:31:57 SLOW SQL >= 200ms [250.108ms] [rows:1] UPDATE message SET state = ? ... [8, "7f3c..."]
//
// A line holds the SQL text and its bound values as DescribeValue shows them (bytes and long
// texts shortened), never a connection string.
//
// Thread-safe: one StatementLog may serve any number of handles and threads; lines are
// written whole, one at a time.

#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/db/params.h"
#include "base/error.h"
#include "base/parse.h"

namespace base::db {

struct StatementRecord {
  std::string_view sql;
  const Params& params;
  Duration elapsed;
  int64_t rows = 0;  // rows read, or rows affected
  const Error* error = nullptr;
};

class StatementLog {
 public:
  // Receives each line, "\n" included.
  using Sink = std::function<void(std::string_view line)>;

  // An empty sink writes to standard output.
  explicit StatementLog(Sink sink = {}, Duration slow = std::chrono::milliseconds(200));

  // Writes the statement's line when it failed, was slow, or `every` is set.
  void Record(const StatementRecord& record, bool every);

 private:
  std::mutex mu_;
  Sink sink_;  // under mu_
  const Duration slow_;
};

}  // namespace base::db
