/*
 * Checks the text Live produces, bare and qualified by a table alias, and how QuoteIdentifier
 * quotes a reserved word and a name that holds a backtick.
 */
#include "base/db/soft_delete.h"

#include <gtest/gtest.h>

#include "base/db/schema.h"

namespace base::db {
namespace {

TEST(SoftDelete, ScopesConditionsToLiveRows) {
  struct Case {
    const char* condition;
    const char* table;
    const char* sql;
  } cases[] = {
      {"", "", "`deleted_at` IS NULL"},
      {"state = ?", "", "(state = ?) AND `deleted_at` IS NULL"},
      {"a = ? OR b = ?", "", "(a = ? OR b = ?) AND `deleted_at` IS NULL"},  // OR stays inside
      {"", "lt", "`lt`.`deleted_at` IS NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Live(c.condition, c.table), c.sql);
  }
  EXPECT_EQ(QuoteIdentifier("group"), "`group`");
  // A backtick inside a name is doubled.
  EXPECT_EQ(QuoteIdentifier("odd`name"), "`odd``name`");
}

}  // namespace
}  // namespace base::db
