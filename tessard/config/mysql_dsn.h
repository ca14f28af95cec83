#pragma once

// The completion of a MySQL connection string from the settings: the parameters the store
// relies on (utf8, date and time columns as times, the host's local zone), appended in this
// order, each only when a plain substring test fails:
//   "?"                 when the text holds no "?"
//   "&charset=utf8"     when it holds no "charset"           (charset=utf8mb4 stays)
//   "&parseTime=True"   when it holds no "parseTime=True"    (parseTime=true still gets it)
//   "&loc=Local"        when it holds no "loc=Local"
// A string without parameters so gets an empty one after the "?", which the database layer
// skips. Pure: safe from any thread.

#include <string>
#include <string_view>

#include "base/db/dsn_completion.h"

namespace tessard::config {

// The steps above, for base/db's helpers (the migration road completes its strings with them).
inline constexpr base::db::DsnAppend kMySqlDsnCompletion[] = {
    {"?", "?"},
    {"charset", "&charset=utf8"},
    {"parseTime=True", "&parseTime=True"},
    {"loc=Local", "&loc=Local"},
};

[[nodiscard]] std::string UpdateMySQLDSN(std::string_view dsn);

}  // namespace tessard::config
