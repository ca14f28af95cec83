/*
 * Completes a MySQL connection string by applying kMySqlDsnCompletion's appends through base::db.
 */
#include "tessard/config/mysql_dsn.h"

namespace tessard::config {

std::string UpdateMySQLDSN(std::string_view dsn) { return base::db::CompleteDsn(dsn, kMySqlDsnCompletion); }

}  // namespace tessard::config
