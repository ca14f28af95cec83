/*
 * Checks the server string the migration builds from an account and the line it prints for that
 * string.
 */
#include "tessard/db/migration.h"

#include <gtest/gtest.h>

#include "tessard/config/mysql_dsn.h"

namespace tessard::db {
namespace {

TEST(TessardMigration, ServerStringUsesTheSocketForLocalhostOnly) {
  struct Case {
    base::db::MigrationAccount account;
    std::string_view database;
    std::string dsn;
    std::string line;
  } cases[] = {
      {{.username = "root", .password = "pw", .host = "localhost", .port = 9999},
       "",
       "root:pw@unix(/var/lib/mysql/mysql.sock)/?&charset=utf8&parseTime=True&loc=Local",
       "DSN: root@unix(/var/lib/mysql/mysql.sock)/?&charset=utf8&parseTime=True&loc=Local\n"},
      {{.username = "root", .password = "pw", .host = "127.0.0.1", .port = 9999},
       "",
       "root:pw@tcp(127.0.0.1:9999)/?&charset=utf8&parseTime=True&loc=Local",
       "DSN: root@tcp(127.0.0.1:9999)/?&charset=utf8&parseTime=True&loc=Local\n"},
      {{.username = "root", .password = "", .host = "127.0.0.1", .port = 3306},
       "",
       "root:@tcp(127.0.0.1:3306)/?&charset=utf8&parseTime=True&loc=Local",
       "DSN: root@tcp(127.0.0.1:3306)/?&charset=utf8&parseTime=True&loc=Local\n"},
      {{.username = "tuvo", .password = "a:b@c", .host = "LOCALHOST", .port = 3306},
       kMigrationDatabase,
       "tuvo:a:b@c@tcp(LOCALHOST:3306)/tessard?&charset=utf8&parseTime=True&loc=Local",
       "DSN: tuvo@tcp(LOCALHOST:3306)/tessard?&charset=utf8&parseTime=True&loc=Local\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    // An empty database leaves the path after the slash empty, while kMigrationDatabase puts
    // "tessard" there.
    const std::string dsn =
        base::db::migrationDsn(c.account, c.database, config::kMySqlDsnCompletion);
    EXPECT_EQ(dsn, c.dsn);
    // The printed line drops the password and its colon, even for an empty password or one holding
    // ':' and '@' such as "a:b@c".
    EXPECT_EQ(base::db::dsnLine(dsn), c.line);
  }
}

}  // namespace
}  // namespace tessard::db
