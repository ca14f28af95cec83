#include "quarn-ticketd/models/migrate.h"

#include <string>

#include "quarn-ticketd/models/schema.h"
#include "quarn-ticketd/models/schema_inspect.h"

namespace quarn_ticketd::models {
namespace {

using base::db::Engine;

base::Status run(base::db::Querier& db, const std::string& sql) {
  auto done = db.Exec(sql);
  if (!done) return base::Fail(done.error());
  return base::Ok();
}

// Adds what `shape` lacks of `table`, in table order.
base::Status complete(base::db::Querier& db, const TableDef& table, const TableShape& shape) {
  for (const ColumnDef& column : table.columns) {
    if (shape.HasColumn(column.name)) continue;
    if (auto done = run(db, AddColumnSql(table, column, db.engine())); !done) return done;
  }
  for (const IndexDef& index : table.indexes) {
    if (shape.HasIndexOver(index.columns, index.unique)) continue;
    if (auto done = run(db, CreateIndexSql(table, index)); !done) return done;
  }
  // SQLite cannot add a foreign key to an existing table; its tables get theirs when made.
  if (db.engine() != Engine::kMySql) return base::Ok();
  for (const ForeignKeyDef& key : table.foreign_keys) {
    if (shape.HasForeignKey(key.column, key.ref_table, key.ref_column)) continue;
    if (auto done = run(db, AddForeignKeySql(table, key)); !done) return done;
  }
  return base::Ok();
}

base::Status migrateTable(base::db::Querier& db, const TableDef& table) {
  auto shape = InspectTable(db, table.name);
  if (!shape) return base::Fail(shape.error());
  if (!shape->exists) {
    if (auto done = run(db, CreateTableSql(table, db.engine())); !done) return done;
    // The new table has its columns and keys; its indexes are added below.
    shape = InspectTable(db, table.name);
    if (!shape) return base::Fail(shape.error());
  }
  return complete(db, table, *shape);
}

}  // namespace

base::Status migrateTables(base::db::Querier& db) {
  for (const TableDef& table : Tables()) {
    if (auto done = migrateTable(db, table); !done) {
      return base::Fail(std::string("failed migrate table ") + std::string(table.name),
                        done.error());
    }
  }
  return base::Ok();
}

}  // namespace quarn_ticketd::models
