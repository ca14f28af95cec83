#include "quarn-ticketd/models/schema.h"

#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quarn_ticketd::models {
namespace {

using base::db::Engine;

// The column kinds of the tables, each with its MySQL type, SQLite type and default.
ColumnDef serialId() {
  return {.name = "id",
          .mysql_type = "bigint unsigned",
          .sqlite_type = "integer",
          .primary = true,
          .auto_increment = true};
}
ColumnDef keyText(std::string_view name, size_t width, std::string_view mysql_type) {
  return {.name = name,
          .mysql_type = mysql_type,
          .sqlite_type = "text",
          .primary = true,
          .width = width};
}
ColumnDef time(std::string_view name) {
  return {.name = name, .mysql_type = "datetime(3)", .sqlite_type = "datetime"};
}
ColumnDef optTime(std::string_view name) {
  return {.name = name, .mysql_type = "datetime(3)", .sqlite_type = "datetime", .nullable = true};
}
ColumnDef integer(std::string_view name, std::string_view mysql_type = "bigint") {
  return {.name = name, .mysql_type = mysql_type, .sqlite_type = "integer", .default_sql = "0"};
}
ColumnDef boolean(std::string_view name) {
  return {.name = name, .mysql_type = "boolean", .sqlite_type = "numeric", .default_sql = "0"};
}
ColumnDef varchar(std::string_view name, size_t width, std::string_view mysql_type) {
  return {.name = name,
          .mysql_type = mysql_type,
          .sqlite_type = "text",
          .default_sql = "''",
          .width = width};
}
ColumnDef optVarchar(std::string_view name, size_t width, std::string_view mysql_type) {
  return {.name = name,
          .mysql_type = mysql_type,
          .sqlite_type = "text",
          .nullable = true,
          .width = width};
}
ColumnDef longtext(std::string_view name) {
  return {.name = name, .mysql_type = "longtext", .sqlite_type = "text", .default_sql = "''"};
}
ColumnDef optLongtext(std::string_view name) {
  return {.name = name, .mysql_type = "longtext", .sqlite_type = "text", .nullable = true};
}

IndexDef deletedAtIndex(std::string_view name) {
  return {.name = name, .columns = {"deleted_at"}};
}

std::vector<TableDef> makeTables() {
  std::vector<TableDef> tables;
  tables.push_back({.name = "last_sync",
                    .columns = {serialId(), time("created_at"), time("updated_at"),
                                optTime("deleted_at"), integer("last_check_time")},
                    .indexes = {deletedAtIndex("idx_last_sync_deleted_at")},
                    .foreign_keys = {}});
  tables.push_back({.name = "active_lock",
                    .columns = {keyText("lock_id", 36, "varchar(36)"),
                                varchar("description", 256, "varchar(256)"), time("created_at"),
                                time("updated_at"), optTime("deleted_at"), longtext("state"),
                                integer("last_update")},
                    .indexes = {deletedAtIndex("idx_active_lock_deleted_at")},
                    .foreign_keys = {}});
  tables.push_back({.name = "ticket_keyholder",
                    .columns = {keyText("id", 36, "varchar(36)"), time("created_at"),
                                time("updated_at"), varchar("cell_no", 64, "varchar(64)"),
                                varchar("email", 128, "varchar(128)"),
                                varchar("employee_id", 64, "varchar(64)"),
                                varchar("first_name", 128, "varchar(128)"),
                                varchar("last_name", 256, "varchar(256)"), integer("group_id"),
                                optVarchar("organization", 96, "varchar(96)"),
                                optVarchar("tags", 256, "varchar(256)")},
                    .indexes = {},
                    .foreign_keys = {}});
  tables.push_back(
      {.name = "lock_ticket",
       .columns = {serialId(),
                   time("created_at"),
                   time("updated_at"),
                   optTime("deleted_at"),
                   varchar("transaction_id", 36, "varchar(36)"),
                   varchar("user_id", 36, "varchar(36)"),
                   integer("ticket_state", "tinyint"),
                   longtext("ticket_id"),
                   optLongtext("secondary_id"),
                   integer("start"),
                   integer("end"),
                   integer("last_sync_time"),
                   longtext("lock_state"),
                   boolean("flagged_unsafe"),
                   optLongtext("job_card"),
                   optLongtext("sched_field_a"),
                   optLongtext("sched_field_b"),
                   optTime("opened_on"),
                   optTime("closed_on"),
                   integer("retry", "tinyint"),
                   optVarchar("fail_reason", 2048, "varchar(2048)"),
                   varchar("lock_id", 36, "varchar(36)"),
                   optVarchar("key_box_no", 16, "varchar(16)")},
       .indexes = {deletedAtIndex("idx_lock_ticket_deleted_at"),
                   {.name = "idx_transaction_member",
                    .columns = {"transaction_id", "user_id", "lock_id"},
                    .unique = true}},
       .foreign_keys = {{"fk_lock_ticket_lock", "lock_id", "active_lock", "lock_id"},
                        {"fk_lock_ticket_user", "user_id", "ticket_keyholder", "id"}}});
  tables.push_back({.name = "schedule_option",
                    .columns = {serialId(), time("created_at"), time("updated_at"),
                                optTime("deleted_at"), integer("group_id"),
                                varchar("group", 64, "varchar(64)"), integer("option_id"),
                                varchar("value", 64, "varchar(64)"),
                                varchar("ticket_field_name", 128, "varchar(128)"),
                                integer("ticket_id", "bigint unsigned")},
                    .indexes = {deletedAtIndex("idx_schedule_option_deleted_at")},
                    .foreign_keys = {{"fk_schedule_option_ticket", "ticket_id", "lock_ticket",
                                      "id"}}});
  return tables;
}

const std::vector<TableDef>& allTables() {
  static const std::vector<TableDef> tables = makeTables();
  return tables;
}

bool isText(std::string_view mysql_type) {
  return mysql_type.find("text") != std::string_view::npos;
}

// The column as it stands in CREATE TABLE or ADD COLUMN, without a primary key clause.
std::string columnSql(const ColumnDef& c, Engine engine, bool adding) {
  std::string sql = Quote(c.name);
  sql += ' ';
  sql += engine == Engine::kMySql ? c.mysql_type : c.sqlite_type;
  if (c.auto_increment) {
    sql += engine == Engine::kMySql ? " NOT NULL AUTO_INCREMENT" : " PRIMARY KEY AUTOINCREMENT";
    return sql;
  }
  const bool has_default =
      !c.default_sql.empty() && !(engine == Engine::kMySql && isText(c.mysql_type));
  const bool sqlite_cannot_add =
      adding && engine == Engine::kSqlite && !c.nullable && !has_default;
  sql += c.nullable || sqlite_cannot_add ? " NULL" : " NOT NULL";
  if (has_default) sql += fmt::format(" DEFAULT {}", c.default_sql);
  return sql;
}

std::string foreignKeyClause(const ForeignKeyDef& k) {
  return fmt::format("CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ({}) ON UPDATE CASCADE "
                     "ON DELETE CASCADE",
                     Quote(k.name), Quote(k.column), Quote(k.ref_table), Quote(k.ref_column));
}

}  // namespace

const ColumnDef* TableDef::Column(std::string_view column) const {
  for (const ColumnDef& c : columns) {
    if (c.name == column) return &c;
  }
  return nullptr;
}

std::span<const TableDef> Tables() { return allTables(); }

const TableDef& Table(std::string_view name) {
  for (const TableDef& t : allTables()) {
    if (t.name == name) return t;
  }
  std::abort();  // a misspelt constant in this program, not outside input
}

std::string Quote(std::string_view name) { return fmt::format("`{}`", name); }

std::string CreateTableSql(const TableDef& table, Engine engine) {
  std::vector<std::string> parts;
  std::string primary;
  for (const ColumnDef& c : table.columns) {
    parts.push_back(columnSql(c, engine, /*adding=*/false));
    const bool inline_key = c.auto_increment && engine == Engine::kSqlite;
    if (c.primary && !inline_key) primary = Quote(c.name);
  }
  if (!primary.empty()) parts.push_back(fmt::format("PRIMARY KEY ({})", primary));
  for (const ForeignKeyDef& k : table.foreign_keys) parts.push_back(foreignKeyClause(k));
  std::string sql = fmt::format("CREATE TABLE {} ({})", Quote(table.name), fmt::join(parts, ", "));
  if (engine == Engine::kMySql) sql += " ENGINE=InnoDB";
  return sql;
}

std::string AddColumnSql(const TableDef& table, const ColumnDef& column, Engine engine) {
  return fmt::format("ALTER TABLE {} ADD COLUMN {}", Quote(table.name),
                     columnSql(column, engine, /*adding=*/true));
}

std::string CreateIndexSql(const TableDef& table, const IndexDef& index) {
  std::vector<std::string> columns;
  for (std::string_view c : index.columns) columns.push_back(Quote(c));
  return fmt::format("CREATE {}INDEX {} ON {} ({})", index.unique ? "UNIQUE " : "",
                     Quote(index.name), Quote(table.name), fmt::join(columns, ", "));
}

std::string AddForeignKeySql(const TableDef& table, const ForeignKeyDef& key) {
  return fmt::format("ALTER TABLE {} ADD {}", Quote(table.name), foreignKeyClause(key));
}

}  // namespace quarn_ticketd::models
