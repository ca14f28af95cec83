/*
 * Holds the `message` table as two constant lists, one of columns and one of indexes, and builds
 * every schema statement from them. A fresh database gets a single CREATE statement. An existing
 * table is brought up to date one column at a time, then one index at a time, and the first
 * failing step returns its error while the steps before it stay applied. ColumnWidth reads its
 * limits from the same column list, so the store's length checks follow the declared types.
 */
#include "tessard/db/message_table.h"

#include <array>

#include <fmt/format.h>

#include "base/db/schema.h"

namespace tessard::db {
namespace {

using base::db::QuoteIdentifier;

// Every column but the key may be NULL, so that a column added to a table with rows needs no
// default; the store writes all of them.
constexpr std::array<MessageColumn, 13> kColumns = {{
    {"id", "char(36)", "char(36) NOT NULL"},
    {"created_at", "datetime(3)", "datetime(3) NULL"},
    {"updated_at", "datetime(3)", "datetime(3) NULL"},
    {"deleted_at", "datetime(3)", "datetime(3) NULL"},
    {"serial", "longtext", "longtext NULL"},
    {"type", "longtext", "longtext NULL"},
    {"message_type", "varchar(16)", "varchar(16) NULL DEFAULT 'bsp'"},
    {"topic", "varchar(64)", "varchar(64) NULL"},
    {"state", "int", "int NULL"},
    {"message_received", "varbinary(4096)", "varbinary(4096) NULL"},
    {"quarn_message", "varbinary(4096)", "varbinary(4096) NULL"},
    {"fault_code", "varchar(128)", "varchar(128) NULL"},
    {"completed_at", "datetime(3)", "datetime(3) NULL"},
}};

// Both indexes go into the CREATE statement, and the migration also adds them to an existing table
// that lacks them.
constexpr std::array<MessageIndex, 2> kIndexes = {{
    {"idx_state", "state"},
    {"idx_message_deleted_at", "deleted_at"},
}};

}  // namespace

std::span<const MessageColumn> MessageColumns() { return kColumns; }

// Parses the declared type of the named column, for example "varchar(64)": the parenthesis is at
// 7, the kind is "varchar" and the digits "64" give 6*10+4 = 64. "datetime(3)" returns 0 because
// its kind is not sized, "longtext" returns 0 because it has no parenthesis, and a name that is
// not in the list also returns 0.
size_t ColumnWidth(std::string_view column) {
  for (const MessageColumn& c : kColumns) {
    if (c.name != column) continue;
    const auto open = c.type.find('(');
    if (open == std::string_view::npos || !c.type.ends_with(')')) return 0;
    const std::string_view kind = c.type.substr(0, open);
    if (kind != "char" && kind != "varchar" && kind != "varbinary") return 0;
    size_t width = 0;
    // The substring runs from just after the opening parenthesis to just before the closing one:
    // for "varchar(64)", with a size of 11, that is 11-7-2 = 2 characters, "64". Each character is
    // taken as a decimal digit.
    for (const char d : c.type.substr(open + 1, c.type.size() - open - 2)) {
      width = width * 10 + static_cast<size_t>(d - '0');
    }
    return width;
  }
  return 0;
}
std::span<const MessageIndex> MessageIndexes() { return kIndexes; }

std::string CreateMessageTableSql() {
  std::string sql = fmt::format("CREATE TABLE IF NOT EXISTS {} (", QuoteIdentifier(kMessageTable));
  for (const MessageColumn& c : kColumns) {
    sql += fmt::format("{} {}, ", QuoteIdentifier(c.name), c.definition);
  }
  // The primary key is the first column in the list, so id must stay first.
  sql += fmt::format("PRIMARY KEY ({})", QuoteIdentifier(kColumns[0].name));
  for (const MessageIndex& i : kIndexes) {
    sql += fmt::format(", KEY {} ({})", QuoteIdentifier(i.name), QuoteIdentifier(i.column));
  }
  return sql + ")";
}

base::Status migrateMessageTable(base::db::Querier& q) {
  auto exists = base::db::TableExists(q, kMessageTable);
  if (!exists) return base::Fail(exists.error());
  // The CREATE statement already carries every column and both indexes, so a table that did not
  // exist needs none of the steps below.
  if (!*exists) {
    auto made = q.Exec(CreateMessageTableSql());
    if (!made) return base::Fail(made.error());
    return base::Ok();
  }
  for (const MessageColumn& c : kColumns) {
    auto added = base::db::AddColumnIfMissing(q, kMessageTable, c.name, c.definition);
    if (!added) return base::Fail(added.error());
    // A column that was just added already has its full definition, so comparing its type would
    // gain nothing.
    if (*added) continue;
    // Compares the declared type with the engine's and re-applies the whole definition when they
    // differ, for example topic varchar(32) becoming varchar(64). Rows are kept.
    auto changed = base::db::ModifyColumnIfDifferent(q, kMessageTable, c.name, c.type,
                                                     c.definition);
    if (!changed) return base::Fail(changed.error());
  }
  // Indexes come after the columns because an older table may lack the column an index covers, and
  // that column has to exist before the index can be made.
  for (const MessageIndex& i : kIndexes) {
    auto made = base::db::AddIndexIfMissing(
        q, kMessageTable, {.name = std::string(i.name), .columns = {std::string(i.column)}});
    if (!made) return base::Fail(made.error());
  }
  return base::Ok();
}

}  // namespace tessard::db
