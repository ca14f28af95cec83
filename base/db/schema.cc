/*
 * Schema helpers over a Querier. Each inspection runs one catalogue query chosen by engine, with
 * the table name bound as its only parameter, and reads the rows through column aliases, failing
 * as a whole on any row it cannot read. The add and modify helpers inspect first and run a single
 * ALTER or CREATE statement, built with fmt and QuoteIdentifier, only when what is asked is absent
 * or different; they give true only when that statement ran. NormalizeColumnType and
 * integerWithWidth give the spelling in which declared and reported column types are compared.
 */
#include "base/db/schema.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace base::db {
namespace {

// Any engine other than kMySql gets the SQLite text.
std::string_view pick(const Querier& q, std::string_view mysql, std::string_view sqlite) {
  return q.engine() == Engine::kMySql ? mysql : sqlite;
}

Result<Rows> query(Querier& q, std::string_view mysql, std::string_view sqlite,
                   std::string_view table) {
  // The table name is bound as a parameter, never written into the statement.
  return q.Query(pick(q, mysql, sqlite), {table});
}

// "name(digits)" at the start of `type` for one of the integer types: the length of "name".
size_t integerWithWidth(std::string_view type) {
  static constexpr std::array<std::string_view, 5> kIntegers = {"tinyint", "smallint",
                                                                "mediumint", "bigint", "int"};
  for (std::string_view name : kIntegers) {
    if (!type.starts_with(name) || type.size() <= name.size() || type[name.size()] != '(') {
      continue;
    }
    size_t i = name.size() + 1;
    while (i < type.size() && std::isdigit(static_cast<unsigned char>(type[i]))) ++i;
    // Needs at least one digit and a closing ')': "bigint(20) unsigned" gives 6, while "int()" and
    // "int(11" give 0.
    if (i > name.size() + 1 && i < type.size() && type[i] == ')') return name.size();
  }
  return 0;
}

}  // namespace

std::string NormalizeColumnType(std::string_view type) {
  std::string text;
  for (char c : type) {
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    // Skips leading blanks and any blank after a blank, so each run of blanks becomes one space.
    if (blank && (text.empty() || text.back() == ' ')) continue;
    text += blank ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Only one trailing space can remain after the loop.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  // Tested before widths are dropped, so "tinyint(1)" keeps its width while "tinyint(4)" becomes
  // "tinyint".
  if (text == "bool" || text == "boolean" || text == "tinyint(1)") return "tinyint(1)";
  // Only a leading "integer": "integer(11) unsigned" becomes "int(11) unsigned", then loses its
  // width below.
  if (text.starts_with("integer")) text.replace(0, 7, "int");
  // Other datetime precisions, such as "datetime(3)", are kept.
  if (text == "datetime(0)") return "datetime";
  if (const size_t name = integerWithWidth(text); name != 0) {
    // Erases from the end of the name through the first ')': for "bigint(20) unsigned", find gives
    // 9, so 10-6 = 4 bytes "(20)" go, leaving "bigint unsigned".
    text.erase(name, text.find(')') + 1 - name);
  }
  return text;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    // Each backquote is written twice: a`b becomes `a``b`.
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

Result<bool> TableExists(Querier& q, std::string_view table) {
  auto rows = query(q,
                    "SELECT TABLE_NAME FROM information_schema.TABLES "
                    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", table);
  if (!rows) return base::Fail(rows.error());
  // True when the catalogue has any row for the name; on MySQL only the current database is
  // searched.
  return !rows->empty();
}

Result<std::vector<ColumnInfo>> TableColumns(Querier& q, std::string_view table) {
  // Both queries alias their columns to name, type and nullable, and make nullable a comparison,
  // so one reading loop serves both engines and Bool reads it.
  auto rows = query(q,
                    "SELECT COLUMN_NAME AS name, COLUMN_TYPE AS type, IS_NULLABLE = 'YES' AS nullable "
                    "FROM information_schema.COLUMNS "
                    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
                    "SELECT name, type, \"notnull\" = 0 AS nullable FROM pragma_table_info(?) "
                    "ORDER BY cid",
                    table);
  if (!rows) return base::Fail(rows.error());
  std::vector<ColumnInfo> columns;
  for (const Row& row : *rows) {
    auto name = row.Text("name");
    auto type = row.Text("type");
    auto nullable = row.Bool("nullable");
    // One unreadable row fails the whole list rather than being skipped.
    if (!name || !type || !nullable) {
      return base::Fail(base::Error("unexpected column list from the engine"));
    }
    columns.push_back(ColumnInfo{std::move(*name), std::move(*type), *nullable});
  }
  return columns;
}

Result<std::vector<IndexInfo>> TableIndexes(Querier& q, std::string_view table) {
  // One row per column of each index, ordered by index name then position, so the rows of one
  // index are adjacent.
  auto rows = query(q,
                    "SELECT INDEX_NAME AS index_name, NON_UNIQUE = 0 AS is_unique, "
                    "COLUMN_NAME AS column_name FROM information_schema.STATISTICS "
                    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
                    "ORDER BY INDEX_NAME, SEQ_IN_INDEX",
                    "SELECT il.name AS index_name, il.\"unique\" AS is_unique, "
                    "ii.name AS column_name FROM pragma_index_list(?) AS il, "
                    "pragma_index_info(il.name) AS ii ORDER BY il.name, ii.seqno",
                    table);
  if (!rows) return base::Fail(rows.error());
  std::vector<IndexInfo> indexes;
  for (const Row& row : *rows) {
    auto name = row.Text("index_name");
    auto unique = row.Bool("is_unique");
    auto column = row.OptText("column_name");  // NULL for an index over an expression
    if (!name || !unique || !column) {
      return base::Fail(base::Error("unexpected index list from the engine"));
    }
    // Starts a new IndexInfo when the name changes, relying on that order: rows (a,x), (a,y),
    // (b,z) give a:[x,y] and b:[z].
    if (indexes.empty() || indexes.back().name != *name) {
      indexes.push_back(IndexInfo{.name = std::move(*name), .unique = *unique, .columns = {}});
    }
    // An expression column is kept as an empty name, so the column count still matches the index.
    indexes.back().columns.push_back(column->value_or(""));
  }
  return indexes;
}

Result<bool> AddColumnIfMissing(Querier& q, std::string_view table, std::string_view column,
                                std::string_view definition) {
  auto columns = TableColumns(q, table);
  if (!columns) return base::Fail(columns.error());
  // Names compare exactly, case included.
  if (std::any_of(columns->begin(), columns->end(),
                  [&](const ColumnInfo& c) { return c.name == column; })) {
    return false;
  }
  // `definition` is written into the statement as it stands, unquoted.
  auto added = q.Exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", QuoteIdentifier(table),
                                  QuoteIdentifier(column), definition));
  if (!added) return base::Fail(added.error());
  return true;
}

Result<bool> ModifyColumnIfDifferent(Querier& q, std::string_view table,
                                     std::string_view column, std::string_view type,
                                     std::string_view definition) {
  auto columns = TableColumns(q, table);
  if (!columns) return base::Fail(columns.error());
  const auto found = std::find_if(columns->begin(), columns->end(),
                                  [&](const ColumnInfo& c) { return c.name == column; });
  // A missing column is no error, only false.
  if (found == columns->end()) return false;
  // A reported "int(11)" and a declared "INT" both normalize to "int", so nothing is changed.
  if (NormalizeColumnType(found->type) == NormalizeColumnType(type)) return false;
  // Tested after the comparison: on SQLite an equal type gives false, and only a differing one
  // fails.
  if (q.engine() != Engine::kMySql) {
    return base::Fail(base::Errorf("cannot change the type of column {} on SQLite", column));
  }
  auto changed = q.Exec(fmt::format("ALTER TABLE {} MODIFY COLUMN {} {}", QuoteIdentifier(table),
                                    QuoteIdentifier(column), definition));
  if (!changed) return base::Fail(changed.error());
  return true;
}

Result<bool> AddIndexIfMissing(Querier& q, std::string_view table, const IndexSpec& index) {
  auto indexes = TableIndexes(q, table);
  if (!indexes) return base::Fail(indexes.error());
  // Matched by name only; an existing index of that name over other columns or uniqueness counts
  // as present.
  if (std::any_of(indexes->begin(), indexes->end(),
                  [&](const IndexInfo& i) { return i.name == index.name; })) {
    return false;
  }
  std::string columns;
  for (const std::string& c : index.columns) {
    if (!columns.empty()) columns += ", ";
    columns += QuoteIdentifier(c);
  }
  // For name "by_state", columns {"state", "id"} and unique, this gives CREATE UNIQUE INDEX
  // `by_state` ON `t` (`state`, `id`) for table t.
  auto made = q.Exec(fmt::format("CREATE {}INDEX {} ON {} ({})", index.unique ? "UNIQUE " : "",
                                 QuoteIdentifier(index.name), QuoteIdentifier(table), columns));
  if (!made) return base::Fail(made.error());
  return true;
}

Result<std::vector<std::string>> ListDatabases(Querier& q) {
  // No engine choice here: the MySQL statement is sent as it is.
  auto rows = q.Query("SHOW DATABASES");
  if (!rows) return base::Fail(rows.error());
  std::vector<std::string> names;
  for (const Row& row : *rows) {
    // Each row must have exactly one column, read by whatever name the engine gives it.
    if (row.size() != 1) return base::Fail(base::Error("unexpected database list"));
    auto name = row.Text(row.Name(0));
    if (!name) return base::Fail(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

Result<bool> CreateDatabaseIfMissing(Querier& q, std::string_view name) {
  auto names = ListDatabases(q);
  if (!names) return base::Fail(names.error());
  // An exact, case-sensitive match against the listed names.
  if (std::find(names->begin(), names->end(), name) != names->end()) return false;
  auto made = q.Exec(fmt::format("CREATE DATABASE {}", QuoteIdentifier(name)));
  if (!made) return base::Fail(made.error());
  return true;
}

}  // namespace base::db
