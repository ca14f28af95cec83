#pragma once

// Brings a database up to the tables of schema.h: creates missing tables (referenced
// tables first), then adds missing columns, indexes and, on MySQL, foreign keys. What
// exists is found by its columns, not its name, so an index that an earlier build made
// under another name counts and no duplicate is added. Nothing is dropped or changed, and a
// second run finds nothing to do.
//
// Thread-safe as the handle is; run it while nothing else writes the schema.

#include "base/db/querier.h"
#include "base/error.h"

namespace quarn_ticketd::models {

// Stops at the first statement that fails and gives its error, naming the table.
[[nodiscard]] base::Status migrateTables(base::db::Querier& db);

}  // namespace quarn_ticketd::models
