/*
 * Tests the migration road without a server. A table of accounts checks the string builder and its
 * redacted line. A recording road that opens a temporary SQLite file shows how the engine selects
 * the path, along with the status-2 ends for a failed open and for an unreachable server.
 * RunMigration is checked for its log records, its standard-error text and its exit status for
 * each kind of end. The recording road's tables step always ends with status 1 and an empty
 * message, so an end passed through unchanged is easy to tell apart from one that performMigration
 * made.
 */
#include "base/db/migration.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/printed.h"

namespace base::db {
namespace {

// Each expected string below ends with the text these four appends add:
// "?&charset=utf8&parseTime=True&loc=Local".
constexpr DsnAppend kCompletion[] = {{"?", "?"},
                                     {"charset", "&charset=utf8"},
                                     {"parseTime=True", "&parseTime=True"},
                                     {"loc=", "&loc=Local"}};

// The cases cover an empty password, which leaves "root:@" in the string and just "root@" in the
// line. They also cover a password holding ':', '@' and '/', which the line still drops whole, and
// a socket host whose port 1 is ignored.
TEST(MigrationDsn, ServerStringAndItsPrintedLine) {
  struct Case {
    MigrationAccount account;
    std::string database, dsn, line;
  } cases[] = {
      {{"root", "", "127.0.0.1", 3306}, "",
       "root:@tcp(127.0.0.1:3306)/?&charset=utf8&parseTime=True&loc=Local",
       "DSN: root@tcp(127.0.0.1:3306)/?&charset=utf8&parseTime=True&loc=Local\n"},
      {{"admin", "s3:cr@t/pw", "db.example", 3307}, "quarn_ticketd",
       "admin:s3:cr@t/pw@tcp(db.example:3307)/quarn_ticketd?&charset=utf8&parseTime=True"
       "&loc=Local",
       "DSN: admin@tcp(db.example:3307)/quarn_ticketd?&charset=utf8&parseTime=True"
       "&loc=Local\n"},
      // localhost goes through the socket and the port is not used.
      {{"root", "pw", "localhost", 1}, "",
       "root:pw@unix(/var/lib/mysql/mysql.sock)/?&charset=utf8&parseTime=True&loc=Local",
       "DSN: root@unix(/var/lib/mysql/mysql.sock)/?&charset=utf8&parseTime=True&loc=Local\n"},
  };
  for (const Case& c : cases) {
    // The expected string labels each case, so a failure names which one it was.
    SCOPED_TRACE(c.dsn);
    const std::string dsn = migrationDsn(c.account, c.database, kCompletion);
    EXPECT_EQ(dsn, c.dsn);
    EXPECT_EQ(dsnLine(dsn), c.line);
  }
  // Each program completes with its own list.
  EXPECT_EQ(migrationDsn({"root", "pw", "h", 1}, "d", {}), "root:pw@tcp(h:1)/d");
}

// Runs a road whose steps note what they were given, and keeps what it wrote.
class MigrationRoadTest : public ::testing::Test {
 protected:
  // The file is named by process id, so test binaries running at once do not share it; TearDown
  // removes it after every test.
  void TearDown() override { std::filesystem::remove(file_); }

  MigrationEnd migrate(std::string_view engine, const MigrationAccount& account,
                       bool openFails = false) {
    const MigrationRoad road{
        .database = "program_db",
        .completion = kCompletion,
        .echoDatabases = true,
        .open = [&](std::string_view dsn) -> Result<Database> {
          opened_.emplace_back(dsn);
          // Fails before touching the file, so the end must be the fixed "failed to connect
          // database".
          if (openFails) return Fail(Error("no such file"));
          return OpenSqlite(file_.string());
        },
        .tables = [&](Database&) {
          ++tablesRuns_;
          // Status 1 with an empty message, so a returned {1, ""} shows the tables' end was passed
          // through untouched.
          return MigrationEnd{.status = 1, .message = {}};
        },
    };
    MigrationEnd end;
    printed_ = test_support::PrintedBy([&](std::FILE* out) {
      // The configured string carries its own password; only the engine decides whether it is
      // opened as is.
      end = performMigration("nobody:secret@tcp(10.0.0.1:1)/x", engine, account, road, out);
    });
    return end;
  }

  const std::filesystem::path file_ =
      std::filesystem::temp_directory_path() / ("migration_road_" + std::to_string(getpid()));
  std::vector<std::string> opened_;
  int tablesRuns_ = 0;
  std::string printed_;
};

TEST_F(MigrationRoadTest, AnyEngineButMySqlGoesStraightToTheTablesWithTheConfiguredString) {
  // "MySQL" shows the engine match is case-sensitive, and "" shows an empty engine takes the same
  // path as any non-MySQL text.
  for (const char* engine : {"sqlite", "MySQL", ""}) {
    SCOPED_TRACE(engine);
    opened_.clear();
    tablesRuns_ = 0;
    // The tables' end is the migration's.
    EXPECT_EQ(migrate(engine, {"root", "pw", "127.0.0.1", 1}), (MigrationEnd{1, ""}));
    // Without the server steps nothing is printed: no "DSN:" line and no names.
    EXPECT_EQ(printed_, "");
    EXPECT_EQ(opened_, std::vector<std::string>{"nobody:secret@tcp(10.0.0.1:1)/x"});
    EXPECT_EQ(tablesRuns_, 1);
  }
}

TEST_F(MigrationRoadTest, ADatabaseThatDoesNotOpenEndsWithStatusTwo) {
  // This end comes from performMigration itself, since the tables step is never reached.
  EXPECT_EQ(migrate("sqlite", {"root", "pw", "127.0.0.1", 1}, /*openFails=*/true),
            (MigrationEnd{2, "failed to connect database"}));
  EXPECT_EQ(tablesRuns_, 0);
}

TEST_F(MigrationRoadTest, UnreachableServerEndsWithStatusTwoBeforeTheTables) {
  using ::testing::HasSubstr;
  using ::testing::Not;
  using ::testing::StartsWith;
  // Nothing listens on port 1 of loopback, so the connection is refused at once.
  const MigrationEnd end = migrate("mysql", {"admin", "s3cr3t-pw", "127.0.0.1", 1});
  EXPECT_EQ(end.status, 2);
  EXPECT_THAT(end.message, StartsWith("Failed to retrieve databases. ["));
  // The message carries the client's connect error, and it must not contain the account's
  // password.
  EXPECT_THAT(end.message, Not(HasSubstr("s3cr3t-pw")));
  // Only the line flushed before connecting appears; the failed listing leaves no names to echo.
  EXPECT_EQ(printed_, "DSN: admin@tcp(127.0.0.1:1)/?&charset=utf8&parseTime=True&loc=Local\n")
      << "the line without the password, and no names echoed";
  // Neither open nor tables runs after the server step fails.
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(tablesRuns_, 0);
}

// The process's side of -migrate: what is logged, what goes to standard error, the status.
TEST(RunMigration, RecordsAndStatusOfEachEnd) {
  struct Case {
    MigrationEnd end;
    bool logFailure;
    int status;
    std::vector<std::string> records;
    std::string stderrText;
  } cases[] = {
      {{0, ""}, false, 0, {"Started migrating database.", "Done migrating database."}, ""},
      {{2, "failed to connect database"}, true, 2, {"Started migrating database."},
       "failed to connect database\n"},
      {{1, "table refused"}, true, 1,
       {"Started migrating database.", "Failed to migrate database. table refused"}, ""},
      {{1, "table refused"}, false, 1, {"Started migrating database."}, ""},
  };
  for (const Case& c : cases) {
    // The capture starts at info, so the start, done and error records are all seen; standard
    // error is captured to catch the status-2 line.
    test_support::LogCapture log(log::Level::kInfo);
    ::testing::internal::CaptureStderr();
    const int status = RunMigration(log::Module("migration"), [&] { return c.end; },
                                    c.logFailure);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.end.message;
    std::vector<std::string> messages;
    for (const auto& r : log.Records()) {
      messages.push_back(r.value("message", ""));
      // Every record must carry the module of the logger passed in.
      EXPECT_EQ(r.value("module", ""), "migration");
    }
    EXPECT_EQ(messages, c.records) << c.end.message;
    EXPECT_EQ(err, c.stderrText);
  }
}

}  // namespace
}  // namespace base::db
