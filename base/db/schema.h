#pragma once

// Schema inspection for add-only migrations, on MySQL and SQLite alike: a store creates its
// tables with CREATE TABLE IF NOT EXISTS, then adds the columns and indexes an older table
// lacks and, on MySQL, widens a column whose type an older release made differently. Nothing
// here drops anything.
//
//   auto added = AddColumnIfMissing(db, "lock_ticket", "key_box_no", "VARCHAR(16) NULL");
//
// Table, column and index names are the caller's own constants, written quoted; column
// definitions are SQL text and must never come from outside the program. On MySQL, tables
// are looked up in the connection's current database.
//
// Plain functions over a Querier: as thread-safe as the Querier they are given.

#include <string>
#include <string_view>
#include <vector>

#include "base/db/querier.h"
#include "base/error.h"

namespace base::db {

// `name` between backquotes, inner backquotes doubled; both engines read this form.
[[nodiscard]] std::string QuoteIdentifier(std::string_view name);

struct ColumnInfo {
  std::string name;
  std::string type;  // as the engine shows it: "bigint(20) unsigned", "datetime(3)", "TEXT"
  bool nullable = true;
};

struct IndexInfo {
  std::string name;  // MySQL calls the primary key "PRIMARY"
  bool unique = false;
  std::vector<std::string> columns;  // in index order
};

[[nodiscard]] Result<bool> TableExists(Querier& q, std::string_view table);
// In table order; empty when the table does not exist.
[[nodiscard]] Result<std::vector<ColumnInfo>> TableColumns(Querier& q, std::string_view table);
// By name; SQLite's automatic indexes for UNIQUE and PRIMARY KEY constraints included.
[[nodiscard]] Result<std::vector<IndexInfo>> TableIndexes(Querier& q, std::string_view table);

// ALTER TABLE ... ADD COLUMN when `table` has no column `column`; true when it was added.
[[nodiscard]] Result<bool> AddColumnIfMissing(Querier& q, std::string_view table,
                                              std::string_view column,
                                              std::string_view definition);

// A column type in one spelling, so that the type a store declares and the one the engine
// reports compare equal when they mean the same: lower case, single blanks, integer display
// widths dropped (MariaDB shows `int` as "int(11)"), "integer" as "int", "bool" and
// "boolean" as "tinyint(1)", and "datetime(0)" as "datetime".
[[nodiscard]] std::string NormalizeColumnType(std::string_view type);

// MySQL: ALTER TABLE ... MODIFY COLUMN `column` <definition> when the column's type differs
// from `type` (compared through NormalizeColumnType); true when it was changed. A missing
// column is left to AddColumnIfMissing (false). `definition` is the whole column definition,
// starting with `type`. SQLite cannot change a column's type: an error there.
[[nodiscard]] Result<bool> ModifyColumnIfDifferent(Querier& q, std::string_view table,
                                                   std::string_view column,
                                                   std::string_view type,
                                                   std::string_view definition);

struct IndexSpec {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

// CREATE [UNIQUE] INDEX when `table` has no index of that name; true when it was made.
[[nodiscard]] Result<bool> AddIndexIfMissing(Querier& q, std::string_view table,
                                             const IndexSpec& index);

// MySQL: the names SHOW DATABASES gives, and CREATE DATABASE when `name` is not among them
// (true when it was made). For a connection made without a database name, before the
// database exists.
[[nodiscard]] Result<std::vector<std::string>> ListDatabases(Querier& q);
[[nodiscard]] Result<bool> CreateDatabaseIfMissing(Querier& q, std::string_view name);

}  // namespace base::db
