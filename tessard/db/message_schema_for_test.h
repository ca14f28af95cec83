#pragma once

// For tests of the migration: whether a database's table `message` has every column with
// its type and both indexes, as migrateMessageTable makes it.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/db/schema.h"
#include "tessard/db/message_table.h"

namespace tessard::db {

// The columns of `message` by name, with their types in base/db's one spelling.
inline std::map<std::string, std::string> MessageColumnTypes(base::db::Querier& q) {
  auto columns = base::db::TableColumns(q, kMessageTable);
  EXPECT_TRUE(columns) << columns.error().Text();
  std::map<std::string, std::string> types;
  for (const auto& c : columns.value_or(std::vector<base::db::ColumnInfo>{})) {
    types[c.name] = base::db::NormalizeColumnType(c.type);
  }
  return types;
}

inline void ExpectMessageSchema(base::db::Querier& q) {
  std::map<std::string, std::string> wanted;
  for (const MessageColumn& c : MessageColumns()) {
    wanted[std::string(c.name)] = base::db::NormalizeColumnType(c.type);
  }
  EXPECT_EQ(MessageColumnTypes(q), wanted);
  auto indexes = base::db::TableIndexes(q, kMessageTable);
  ASSERT_TRUE(indexes) << indexes.error().Text();
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& i : *indexes) byName[i.name] = i.columns;
  EXPECT_EQ(byName["PRIMARY"], std::vector<std::string>{"id"});
  EXPECT_EQ(byName["idx_state"], std::vector<std::string>{"state"});
  EXPECT_EQ(byName["idx_message_deleted_at"], std::vector<std::string>{"deleted_at"});
}

}  // namespace tessard::db
