#include "quarn-ticketd/models/schema_inspect.h"

#include <algorithm>

namespace quarn_ticketd::models {
namespace {

using base::db::Engine;
using base::db::Rows;

constexpr std::string_view kMySqlTable =
    "SELECT table_name AS name FROM information_schema.tables "
    "WHERE table_schema = DATABASE() AND table_name = ?";
constexpr std::string_view kMySqlColumns =
    "SELECT column_name AS name FROM information_schema.columns "
    "WHERE table_schema = DATABASE() AND table_name = ? ORDER BY ordinal_position";
constexpr std::string_view kMySqlIndexes =
    "SELECT index_name AS name, non_unique AS non_unique, column_name AS col "
    "FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = ? "
    "ORDER BY index_name, seq_in_index";
constexpr std::string_view kMySqlForeignKeys =
    "SELECT k.column_name AS col, k.referenced_table_name AS ref_table, "
    "k.referenced_column_name AS ref_col, r.update_rule AS on_update, "
    "r.delete_rule AS on_delete "
    "FROM information_schema.key_column_usage k "
    "JOIN information_schema.referential_constraints r "
    "ON r.constraint_schema = k.constraint_schema AND r.constraint_name = k.constraint_name "
    "WHERE k.table_schema = DATABASE() AND k.table_name = ? "
    "AND k.referenced_table_name IS NOT NULL ORDER BY k.constraint_name";

constexpr std::string_view kSqliteTable =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?";
constexpr std::string_view kSqliteColumns = "SELECT name FROM pragma_table_info(?) ORDER BY cid";
constexpr std::string_view kSqliteIndexes =
    "SELECT il.name AS name, 1 - il.\"unique\" AS non_unique, ii.name AS col "
    "FROM pragma_index_list(?1) AS il, pragma_index_info(il.name) AS ii "
    "ORDER BY il.name, ii.seqno";
constexpr std::string_view kSqliteForeignKeys =
    "SELECT \"from\" AS col, \"table\" AS ref_table, \"to\" AS ref_col, "
    "on_update AS on_update, on_delete AS on_delete FROM pragma_foreign_key_list(?) "
    "ORDER BY id, seq";

base::Result<Rows> query(base::db::Querier& db, std::string_view mysql, std::string_view sqlite,
                         std::string_view table) {
  return db.Query(db.engine() == Engine::kMySql ? mysql : sqlite, {table});
}

base::Status readIndexes(const Rows& rows, std::vector<IndexShape>& out) {
  for (const auto& row : rows) {
    auto name = row.Text("name");
    auto non_unique = row.Int("non_unique");
    auto col = row.Text("col");
    if (!name || !non_unique || !col) {
      return base::Fail(!name ? name.error() : !non_unique ? non_unique.error() : col.error());
    }
    if (out.empty() || out.back().name != *name) {
      out.push_back({.name = *name, .columns = {}, .unique = *non_unique == 0});
    }
    out.back().columns.push_back(*col);
  }
  return base::Ok();
}

base::Status readForeignKeys(const Rows& rows, std::vector<ForeignKeyShape>& out) {
  for (const auto& row : rows) {
    ForeignKeyShape key;
    for (auto [column, field] : {std::pair{"col", &key.column},
                                 {"ref_table", &key.ref_table},
                                 {"ref_col", &key.ref_column},
                                 {"on_update", &key.on_update},
                                 {"on_delete", &key.on_delete}}) {
      auto text = row.Text(column);
      if (!text) return base::Fail(text.error());
      *field = std::move(*text);
    }
    out.push_back(std::move(key));
  }
  return base::Ok();
}

}  // namespace

bool TableShape::HasColumn(std::string_view name) const {
  return std::ranges::find(columns, name) != columns.end();
}

bool TableShape::HasIndexOver(const std::vector<std::string_view>& wanted, bool unique) const {
  return std::ranges::any_of(indexes, [&](const IndexShape& index) {
    return (index.unique || !unique) &&
           std::ranges::equal(index.columns, wanted,
                              [](const std::string& a, std::string_view b) { return a == b; });
  });
}

bool TableShape::HasForeignKey(std::string_view column, std::string_view ref_table,
                               std::string_view ref_column) const {
  return std::ranges::any_of(foreign_keys, [&](const ForeignKeyShape& k) {
    return k.column == column && k.ref_table == ref_table && k.ref_column == ref_column;
  });
}

base::Result<TableShape> InspectTable(base::db::Querier& db, std::string_view name) {
  TableShape shape;
  auto table = query(db, kMySqlTable, kSqliteTable, name);
  if (!table) return base::Fail(table.error());
  if (table->empty()) return shape;
  shape.exists = true;

  auto columns = query(db, kMySqlColumns, kSqliteColumns, name);
  if (!columns) return base::Fail(columns.error());
  for (const auto& row : *columns) {
    auto column = row.Text("name");
    if (!column) return base::Fail(column.error());
    shape.columns.push_back(std::move(*column));
  }

  auto indexes = query(db, kMySqlIndexes, kSqliteIndexes, name);
  if (!indexes) return base::Fail(indexes.error());
  if (auto read = readIndexes(*indexes, shape.indexes); !read) return base::Fail(read.error());

  auto keys = query(db, kMySqlForeignKeys, kSqliteForeignKeys, name);
  if (!keys) return base::Fail(keys.error());
  if (auto read = readForeignKeys(*keys, shape.foreign_keys); !read) {
    return base::Fail(read.error());
  }
  return shape;
}

}  // namespace quarn_ticketd::models
