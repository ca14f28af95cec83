#include "quarn-ticketd/models/database_handle.h"

#include <algorithm>
#include <utility>

namespace quarn_ticketd::models {

base::Result<base::db::Database> createDatabaseHandle(std::string_view uri,
                                                      std::string_view engine,
                                                      HandleOptions options) {
  const int connections = std::max(options.connections, 3);
  base::db::Options db_options{
      .pool = {.max_open = connections, .max_idle = connections},
      .log = std::make_shared<base::db::StatementLog>(std::move(options.log_sink)),
      .sqlite_zone = base::Zone::Local(),
  };
  if (engine == kEngineMySql) return base::db::OpenMySql(uri, std::move(db_options));
  return base::db::OpenSqlite(kSqliteFile, std::move(db_options));
}

}  // namespace quarn_ticketd::models
