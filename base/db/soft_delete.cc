/*
 * Live builds the filter for rows whose deleted_at is unset. SoftDelete puts that same filter into
 * an UPDATE, so rows already deleted keep their time.
 */
#include "base/db/soft_delete.h"

#include <fmt/format.h>

#include "base/db/schema.h"

namespace base::db {

std::string Live(std::string_view condition, std::string_view table) {
  std::string column = table.empty()
                           ? QuoteIdentifier(kDeletedAt)
                           : fmt::format("{}.{}", QuoteIdentifier(table), QuoteIdentifier(kDeletedAt));
  if (condition.empty()) return column + " IS NULL";
  // The parentheses keep an OR inside the condition under the AND.
  return fmt::format("({}) AND {} IS NULL", condition, column);
}

Result<ExecResult> SoftDelete(Querier& q, std::string_view table, std::string_view condition,
                              const Params& params, TimePoint now) {
  Params all;
  all.reserve(params.size() + 1);
  // now goes first because the SET placeholder comes before the condition's; for "user_id = ?" the
  // parameters are {now, "u1"}.
  all.emplace_back(now);
  for (const Value& v : params) all.push_back(v);
  return q.Exec(fmt::format("UPDATE {} SET {} = ? WHERE {}", QuoteIdentifier(table),
                            QuoteIdentifier(kDeletedAt), Live(condition)),
                all);
}

}  // namespace base::db
