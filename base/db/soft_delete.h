#pragma once

// Soft deletes, as the stores apply them: a row whose `deleted_at` is set is deleted for
// ordinary (scoped) reads and stays in the table for unscoped ones.
//
//   db.Query("SELECT * FROM message WHERE " + Live("state = ?"), {8});          // scoped
//   db.Query("SELECT * FROM lock_ticket WHERE transaction_id = ?", {id});       // unscoped
//   SoftDelete(db, "message", "id = ?", {id}, clock.Now());
//
// Conditions are SQL text of the store's own with "?" placeholders, never values.
// Plain functions: as thread-safe as the Querier they are given.

#include <string>
#include <string_view>

#include "base/db/querier.h"
#include "base/db/params.h"
#include "base/error.h"
#include "base/time_text.h"

namespace base::db {

inline constexpr std::string_view kDeletedAt = "deleted_at";

// "(<condition>) AND `deleted_at` IS NULL", or just "`deleted_at` IS NULL" for an empty
// condition; `table` (a name or an alias) qualifies the column for joins.
[[nodiscard]] std::string Live(std::string_view condition = {}, std::string_view table = {});

// Sets `deleted_at` to `now` on the live rows of `table` that match `condition`; rows
// already deleted keep their time. The result counts the rows it marked.
[[nodiscard]] Result<ExecResult> SoftDelete(Querier& q, std::string_view table,
                                            std::string_view condition, const Params& params,
                                            TimePoint now);

}  // namespace base::db
