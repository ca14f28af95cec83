#pragma once

// The table `message` as data, and the step that brings a database to it.
//
// migrateMessageTable creates the table when it is missing. On a table an older release
// made, it adds the columns and indexes that are missing and changes the columns whose type
// differs (topic varchar(32) becomes varchar(64)); nothing is dropped and every row stays.
// Running it again changes nothing.
//
// Every name in the statements is one of the constants below; no outside text reaches them.
// Plain functions over a Querier: as thread-safe as the Querier they are given.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/db/querier.h"
#include "base/error.h"

namespace tessard::db {

inline constexpr std::string_view kMessageTable = "message";

struct MessageColumn {
  std::string_view name;
  std::string_view type;        // as declared; compared with the engine's through base/db
  std::string_view definition;  // the whole column definition, starting with `type`
};

struct MessageIndex {
  std::string_view name;
  std::string_view column;
};

// In table order.
[[nodiscard]] std::span<const MessageColumn> MessageColumns();
// idx_state on state, idx_message_deleted_at on deleted_at.
[[nodiscard]] std::span<const MessageIndex> MessageIndexes();

// What a sized column holds at most, read from its type: characters of a char or varchar,
// bytes of a varbinary; 0 for any other column. The store refuses longer values rather than
// cut them.
[[nodiscard]] size_t ColumnWidth(std::string_view column);

// CREATE TABLE IF NOT EXISTS with every column, the primary key and both indexes.
[[nodiscard]] std::string CreateMessageTableSql();

// Brings the table of the connection's database to the columns and indexes above (MySQL).
[[nodiscard]] base::Status migrateMessageTable(base::db::Querier& q);

}  // namespace tessard::db
