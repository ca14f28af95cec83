/*
 * Opens tessard's MySQL handle. Any engine other than kEngineMySql is refused, and the pool's open
 * and idle limits are both set to the requested connection count.
 */
#include "tessard/db/database_handle.h"

#include <algorithm>

namespace tessard::db {

base::Result<base::db::Database> createDatabaseHandle(std::string_view uri,
                                                      std::string_view engine,
                                                      HandleOptions options) {
  if (engine != kEngineMySql) {
    return base::Fail(base::Errorf("no driver for the database engine \"{}\"", engine));
  }
  // A zero or negative count still gives a pool of one.
  const int connections = std::max(options.connections, 1);
  base::db::Options db_options;
  db_options.pool = {.max_open = connections, .max_idle = connections};
  db_options.check_at_open = true;  // an unreachable server fails the start, not the first job
  return base::db::OpenMySql(uri, std::move(db_options));
}

}  // namespace tessard::db
