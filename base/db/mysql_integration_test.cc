// What only the MySQL side has: the server's strict mode, connect errors, the pool's limits and
// its handling of connections the server has dropped.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/db/database.h"
#include "base/db/schema.h"
#include "tests/support/loopback.h"
#include "tests/support/mysql_database.h"
#include "tests/support/wait.h"

namespace base::db {
namespace {

using namespace std::chrono_literals;

// The fixture works on the shared test database. open() connects with that database's string and
// the given options. connectionId asks the server for the id of whichever connection ran the
// query. kill ends that id from a separate admin connection.
class MySqlTest : public test_support::MySqlDatabaseTest {
 protected:
  Result<base::db::Database> open(Options options = {}) {
    return OpenMySql(Database().Dsn(), std::move(options));
  }

  int64_t connectionId(Querier& q) {
    auto row = q.QueryRow("SELECT CONNECTION_ID() AS id");
    EXPECT_TRUE(row) << row.error().Text();
    // Gives -1 when the query failed, after the expectation has recorded the failure.
    return row ? row->Int("id").value() : -1;
  }

  // Ends a connection from the server's side, as a restart or wait_timeout would.
  void kill(int64_t id) {
    auto admin = test_support::ConnectMySql(Database().Server());
    ASSERT_TRUE(admin) << admin.error().Text();
    const std::string sql = fmt::format("KILL {}", id);
    // KILL without QUERY ends the whole connection, not just its current statement.
    ASSERT_EQ(mysql_real_query(admin->get(), sql.data(), sql.size()), 0) << mysql_error(admin->get());
  }
};

TEST_F(MySqlTest, TheServerRefusesValuesLongerThanTheirColumn) {
  auto db = open();
  ASSERT_TRUE(db) << db.error().Text();
  // VARCHAR(3) takes three characters, VARBINARY(8) eight bytes, and a signed TINYINT at most 127.
  // So "abcd" (4 characters), nine bytes and 300 are each one step past their column.
  ASSERT_TRUE(db->Exec("CREATE TABLE t (s VARCHAR(3), v VARBINARY(8), n TINYINT)"));
  struct Case {
    const char* sql;
    Value value;
    const char* error;
  } cases[] = {
      {"INSERT INTO t (s) VALUES (?)", "abcd", "Data too long for column 's' at row 1"},
      {"INSERT INTO t (v) VALUES (?)", Bytes(std::string(9, 'x')), "Data too long for column 'v' at row 1"},
      {"INSERT INTO t (n) VALUES (?)", 300, "Out of range value for column 'n' at row 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = db->Exec(c.sql, {c.value});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // Every insert was refused outright, so no shortened row was stored.
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) AS n FROM t")->Int("n").value(), 0);
}

TEST_F(MySqlTest, ConnectFailuresAreTheClientsTextWithoutThePassword) {
  const auto& server = Database().Server();
  const std::string unreachable = fmt::format("{}:{}@tcp(127.0.0.1:{})/x?timeout=2s", server.user,
                                              server.password, test_support::UnusedLoopbackPort());
  // The client's own text; with a connect time-out set, Connector/C 3.3 reports the
  // non-blocking connect's errno (115) rather than the refusal's (111).
  const std::string want = "Can't connect to server on '127.0.0.1' (";

  Options eager_options;
  // check_at_open makes OpenMySql connect at once, so the failure shows at open rather than at the
  // first statement.
  eager_options.check_at_open = true;
  auto eager = OpenMySql(unreachable, eager_options);
  ASSERT_FALSE(eager);
  EXPECT_TRUE(eager.error().Text().starts_with(want)) << eager.error().Text();

  auto lazy = OpenMySql(unreachable);  // opens without contacting the server
  ASSERT_TRUE(lazy) << lazy.error().Text();
  // The lazy pool connects here, on its first statement, and fails with the same client text.
  auto first = lazy->Exec("SELECT 1");
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Text().starts_with(want)) << first.error().Text();

  const std::string secret = "Wr0ng-p@ss:word/x";
  // A wrong password on a reachable server. The error must say access was denied without repeating
  // the password.
  auto refused = OpenMySql(fmt::format("{}:{}@tcp({}:{})/{}", server.user, secret, server.host,
                                       server.port, Database().Name()),
                           eager_options);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("Access denied"), std::string::npos) << refused.error().Text();
  EXPECT_EQ(refused.error().Text().find("Wr0ng"), std::string::npos);
}

TEST_F(MySqlTest, ConnectsOverTheUnixSocket) {
  const auto& server = Database().Server();
  ASSERT_FALSE(server.socket.empty()) << "TEST_MYSQL_SOCKET is not set; run the tests through scripts/test";
  auto db = OpenMySql(fmt::format("{}:{}@unix({})/{}", server.user, server.password, server.socket,
                                  Database().Name()));
  ASSERT_TRUE(db) << db.error().Text();
  auto row = db->QueryRow("SELECT DATABASE() AS name, @@sql_mode AS mode");
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(row->Text("name").value(), Database().Name());
  // TRADITIONAL includes STRICT_ALL_TABLES, so finding it shows that the init command ran on this
  // socket connection too.
  EXPECT_NE(row->Text("mode").value().find("STRICT_ALL_TABLES"), std::string::npos);
}

TEST_F(MySqlTest, CallersWaitForAFreeConnectionUpToTheTimeout) {
  Options options;
  // Two connections at most, and a 200 ms wait for a free one.
  options.pool = {.max_open = 2, .max_idle = 2, .wait_timeout = 200ms};
  auto db = open(options);
  ASSERT_TRUE(db) << db.error().Text();
  auto first = db->Begin();
  // Each open transaction holds one connection until it ends, so both are now in use.
  auto second = db->Begin();
  ASSERT_TRUE(first && second);

  auto third = db->Exec("SELECT 1");
  ASSERT_FALSE(third);
  // The third caller waits the whole 200 ms, then fails with the wait and the in-use count in the
  // text.
  EXPECT_EQ(third.error().Text(),
            "timed out after 200ms waiting for a free database connection (2 of 2 in use)");

  // A waiter gets the connection that comes back.
  Options patient;
  // One connection and a long wait, so the waiter is served by the connection coming back rather
  // than timing out.
  patient.pool = {.max_open = 1, .max_idle = 1, .wait_timeout = 60s};
  auto one = open(patient);
  ASSERT_TRUE(one) << one.error().Text();
  auto held = one->Begin();
  ASSERT_TRUE(held) << held.error().Text();
  Status waited;
  std::thread waiter([&] {
    auto r = one->Exec("SELECT 1");
    if (!r) waited = base::Fail(r.error());
  });
  // Waits until the pool counts a waiter, so the commit below releases the connection to a caller
  // already queued.
  ASSERT_TRUE(test_support::WaitUntil([&] { return one->Stats().waits >= 1; }));
  ASSERT_TRUE(held->Commit());
  waiter.join();
  EXPECT_TRUE(waited) << waited.error().Text();
  // Still one open connection: the waiter got the committed one rather than a second.
  EXPECT_EQ(one->Stats().open, 1);
}

TEST_F(MySqlTest, AnIdleConnectionTheServerDroppedIsReplaced) {
  Options options;
  // max_idle 1 keeps the first connection in the pool after its query, ready to be killed while
  // idle.
  options.pool = {.max_open = 4, .max_idle = 1};
  auto db = open(options);
  ASSERT_TRUE(db) << db.error().Text();
  const int64_t before = connectionId(*db);
  ASSERT_EQ(db->Stats().idle, 1);
  kill(before);

  const int64_t after = connectionId(*db);  // no error: a fresh connection took over
  EXPECT_NE(after, before);
  // The dead connection was dropped, so only its replacement counts as open.
  EXPECT_EQ(db->Stats().open, 1);
}

TEST_F(MySqlTest, ALostTransactionFailsAndThePoolRecovers) {
  auto db = open();
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_TRUE(db->Exec("CREATE TABLE t (n INT)"));
  auto tx = db->Begin();
  ASSERT_TRUE(tx) << tx.error().Text();
  ASSERT_TRUE(tx->Exec("INSERT INTO t (n) VALUES (1)"));
  kill(connectionId(*tx));

  auto lost = tx->Exec("INSERT INTO t (n) VALUES (2)");  // never retried inside a transaction
  ASSERT_FALSE(lost);
  // The commit fails as well, since the transaction's connection is gone.
  EXPECT_FALSE(tx->Commit());
  auto count = db->QueryRow("SELECT COUNT(*) AS n FROM t");
  ASSERT_TRUE(count) << count.error().Text();
  // Zero rows: the first insert was in the killed transaction, so it never became visible.
  EXPECT_EQ(count->Int("n").value(), 0);
}

TEST_F(MySqlTest, StatementLogLinesNeverHoldThePassword) {
  std::vector<std::string> lines;
  Options options;
  // Every line the statement log produces is kept in `lines`.
  options.log = std::make_shared<StatementLog>(
      [&](std::string_view line) { lines.emplace_back(line); });
  auto db = open(options);
  ASSERT_TRUE(db) << db.error().Text();
  const std::string& password = Database().Server().password;
  ASSERT_FALSE(password.empty());

  // Fails on a missing table: the line holds the server's error and the SQL with its parameters.
  EXPECT_FALSE(db->Exec("SELECT * FROM missing WHERE a = ?", {"value"}));
  // The WHERE is false, so no row comes back, and that also counts as a failure worth a line.
  EXPECT_FALSE(db->QueryRow("SELECT 1 FROM DUAL WHERE 1 = ?", {0}));
  // Debug logs even a success; the 100-byte value appears as its length and its first 16 bytes in
  // hex, followed by "...".
  EXPECT_TRUE(db->Debug().Exec("SELECT ?", {Bytes(std::string(100, '\x01'))}));
  EXPECT_TRUE(db->Exec("SELECT 1"));  // neither failed nor slow: no line
  // Three lines: the two failures and the Debug statement.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Table '" + Database().Name() + ".missing' doesn't exist"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("SELECT * FROM missing WHERE a = ? [\"value\"]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" sql: no rows in result set ["), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("[<100 bytes 01010101010101010101010101010101...>]"), std::string::npos)
      << lines[2];
  for (const std::string& line : lines) EXPECT_EQ(line.find(password), std::string::npos) << line;
}

TEST_F(MySqlTest, CreatesAMissingDatabaseOverAConnectionWithoutOne) {
  const auto& server = Database().Server();
  // Nothing between "/" and "?", so this pool connects without selecting a database.
  auto bare = OpenMySql(fmt::format("{}:{}@tcp({}:{})/?&charset=utf8&parseTime=True&loc=Local",
                                    server.user, server.password, server.host, server.port));
  ASSERT_TRUE(bare) << bare.error().Text();
  const std::string name = test_support::UniqueName("quarn_made");
  auto made = CreateDatabaseIfMissing(*bare, name);
  ASSERT_TRUE(made) << made.error().Text();
  // True on the first call means this call made the database.
  EXPECT_TRUE(*made);
  EXPECT_FALSE(CreateDatabaseIfMissing(*bare, name).value());
  // False for a name that already exists, whether it was just made or is the fixture's own.
  EXPECT_FALSE(CreateDatabaseIfMissing(*bare, Database().Name()).value());
  auto names = ListDatabases(*bare);
  ASSERT_TRUE(names) << names.error().Text();
  EXPECT_NE(std::find(names->begin(), names->end(), name), names->end());
  // Dropped here, since this database is outside the fixture's and nothing else removes it.
  EXPECT_TRUE(bare->Exec("DROP DATABASE " + QuoteIdentifier(name)));
}

}  // namespace
}  // namespace base::db
