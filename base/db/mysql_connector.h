#pragma once

// MySQL through MariaDB Connector/C: the connector the pool opens connections with.
//
// Every connection it opens has its connect, read and write time-outs set (from the
// connection string, else 10 s, 30 s and 30 s), the client's automatic reconnect off (the
// pool replaces lost connections itself), LOAD DATA LOCAL off, the connection string's
// character set, and the strict SQL mode TRADITIONAL, so the server refuses a value that does
// not fit its column instead of cutting it.
//
// Statements are prepared on the server and kept per connection (at most 64 each; the
// cache is emptied when full). DATETIME and TIMESTAMP values are written and read as
// readings in the connection string's `loc` (UTC by default), to the microsecond; TIMESTAMP
// columns are shown by the server in its session zone, which should therefore be `loc` too.

#include <memory>
#include <string_view>

#include "base/db/connection.h"
#include "base/db/dsn.h"
#include "base/error.h"

namespace base::db {

// mysql_library_init, once per process. Call it from main before any thread starts, as the
// library is not safe to set up from several threads at once; later calls do nothing. The
// connector calls it too, for programs that open their database before starting threads.
Status InitMySqlLibrary();

// Checks only the form of `dsn`; connects nothing.
[[nodiscard]] Result<std::unique_ptr<Connector>> MakeMySqlConnector(std::string_view dsn);

}  // namespace base::db
