#pragma once

// The five tables of the daemon as data: columns with their MySQL and SQLite types, indexes
// and foreign keys, and the DDL texts made from them. migrate.h brings a database up to
// these definitions.
//
// Every name in a DDL text comes from these constant definitions and is written quoted
// (`group` and `end` are reserved words); no outside text ever reaches one.
//
// The definitions are constants: safe from any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/querier.h"

namespace quarn_ticketd::models {

struct ColumnDef {
  std::string_view name;
  std::string_view mysql_type;   // as MySQL knows it: "varchar(36)", "datetime(3)"
  std::string_view sqlite_type;  // the nearest SQLite type
  bool nullable = false;
  // SQL literal of the default of a NOT NULL column, or empty. MySQL cannot give TEXT
  // columns a literal default and fills them with '' when a column is added, so there it
  // applies to the other types only; SQLite needs one to add a NOT NULL column at all.
  std::string_view default_sql = {};
  bool primary = false;
  bool auto_increment = false;  // an integer primary key numbered by the database
  // The width of a varchar column in characters, else 0; the store cuts texts to it.
  size_t width = 0;
};

struct IndexDef {
  std::string_view name;
  std::vector<std::string_view> columns;  // in key order
  bool unique = false;
};

// ON UPDATE CASCADE ON DELETE CASCADE, always.
struct ForeignKeyDef {
  std::string_view name;
  std::string_view column;
  std::string_view ref_table;
  std::string_view ref_column;
};

struct TableDef {
  std::string_view name;
  std::vector<ColumnDef> columns;  // in table order
  std::vector<IndexDef> indexes;
  std::vector<ForeignKeyDef> foreign_keys;

  // The column named `name`, or null.
  [[nodiscard]] const ColumnDef* Column(std::string_view name) const;
};

// last_sync, active_lock, ticket_keyholder, lock_ticket, schedule_option: referenced
// tables before the tables that refer to them.
[[nodiscard]] std::span<const TableDef> Tables();
// The definition of table `name`; the name must be one of Tables().
[[nodiscard]] const TableDef& Table(std::string_view name);

// `name` in backquotes, which both engines read as a quoted identifier.
[[nodiscard]] std::string Quote(std::string_view name);

// CREATE TABLE with every column, the primary key and the foreign keys.
[[nodiscard]] std::string CreateTableSql(const TableDef& table, base::db::Engine engine);
// ALTER TABLE ... ADD COLUMN for a column missing from an existing table. On SQLite a NOT
// NULL column without a default is added NULL-able, the only way SQLite can add it.
[[nodiscard]] std::string AddColumnSql(const TableDef& table, const ColumnDef& column,
                                       base::db::Engine engine);
[[nodiscard]] std::string CreateIndexSql(const TableDef& table, const IndexDef& index);
// ALTER TABLE ... ADD CONSTRAINT; MySQL only (SQLite cannot add a foreign key to a table).
[[nodiscard]] std::string AddForeignKeySql(const TableDef& table, const ForeignKeyDef& key);

}  // namespace quarn_ticketd::models
