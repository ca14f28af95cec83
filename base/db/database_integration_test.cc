// Statements, values and transactions on a real MariaDB and a real SQLite file.

#include "base/db/database.h"

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/db/test_fixtures.h"

namespace base::db {
namespace {

// Assumes the text parses; the tests give only well-formed instants.
TimePoint at(std::string_view rfc3339) { return ParseRFC3339(rfc3339)->time; }

class DatabaseTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal assertion in the base SetUp only returns from it, so this check keeps the table from
    // being made on a fixture that failed.
    if (HasFatalFailure()) return;
    // One CREATE per engine's dialect: MySQL's DATETIME(3) keeps milliseconds. Both give the same
    // ten columns, which the round trip counts.
    auto made = db().Exec(Pick(
        "CREATE TABLE kinds (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, i BIGINT NULL, "
        "d DOUBLE NULL, b BOOLEAN NULL, t LONGTEXT NULL, v VARBINARY(4096) NULL, "
        "blob_value LONGBLOB NULL, at DATETIME(3) NULL, flag BIT(1) NULL, short_text VARCHAR(3) NULL)",
        "CREATE TABLE kinds (id INTEGER PRIMARY KEY AUTOINCREMENT, i BIGINT, d DOUBLE, "
        "b BOOLEAN, t TEXT, v BLOB, blob_value BLOB, at DATETIME, flag BIT, short_text VARCHAR(3))"));
    ASSERT_TRUE(made) << made.error().Text();
  }

  // Inserts one row of the values and gives it back, read by id.
  Row roundTrip(const Params& values) {
    // Eight values for eight placeholders; id is generated and short_text stays NULL.
    auto inserted = db().Exec(
        "INSERT INTO kinds (i, d, b, t, v, blob_value, at, flag) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        values);
    EXPECT_TRUE(inserted) << inserted.error().Text();
    // An empty row lets the caller's size check fail instead of reading a missing row.
    if (!inserted) return Row(std::make_shared<Columns>(), {});
    EXPECT_EQ(inserted->rows_affected, 1);
    // Read back by the generated id, so each case gets its own row.
    auto row = db().QueryRow("SELECT * FROM kinds WHERE id = ?", {inserted->last_insert_id});
    EXPECT_TRUE(row) << row.error().Text();
    return row ? *row : Row(std::make_shared<Columns>(), {});
  }
};

TEST_P(DatabaseTest, EveryKindOfValueRoundTrips) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL that a plain literal would end at. The quotes, backslash
  // and SQL-like tail must come back unchanged, as bound values, and the non-ASCII characters
  // check UTF-8 round trips.
  const std::string nasty = "it's a \"quote\", a \\ backslash, a \0 NUL; "s +
                            "'); DROP TABLE kinds; -- Grüße ✓";
  // 300000 bytes, larger than a first fetch buffer, so the engine must fetch the rest.
  const std::string large(300000, '\xAB');  // fetched whole, beyond any first buffer
  struct Case {
    const char* name;
    Params values;
  } cases[] = {
      {"extremes", {std::numeric_limits<int64_t>::min(), -0.25, true, nasty, Bytes(all_bytes),
                    Bytes(large), at("2021-03-04T05:06:07.123Z"), true}},
      {"other end", {std::numeric_limits<int64_t>::max(), 1e300, false, std::string(), Bytes(std::string()),
                     Bytes(std::string("\0", 1)), at("1999-12-31T23:59:59.999Z"), false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Row row = roundTrip(c.values);
    // Ten columns: the eight written plus id and short_text.
    ASSERT_EQ(row.size(), 10u);
    EXPECT_EQ(Value(row.Int("i").value()), c.values[0]);
    EXPECT_EQ(Value(row.Double("d").value()), c.values[1]);
    EXPECT_EQ(Value(row.Bool("b").value()), c.values[2]);
    EXPECT_EQ(Value(row.Text("t").value()), c.values[3]);
    EXPECT_EQ(Value(Bytes(row.Bytes("v").value())), c.values[4]);
    EXPECT_EQ(Value(Bytes(row.Bytes("blob_value").value())), c.values[5]);
    EXPECT_EQ(Value(row.Time("at").value()), c.values[6]);
    // BIT(1) is read through BitBool, whose optional is empty only for NULL, checked by the next
    // line.
    EXPECT_EQ(Value(row.BitBool("flag").value().value_or(false)), c.values[7]);
    EXPECT_EQ(row.BitBool("flag").value().has_value(), true);
  }

  SCOPED_TRACE("all NULL");
  // NULL given both as Null() and as empty optionals; both must be stored as NULL.
  const Row nulls = roundTrip({Null(), std::optional<double>(), Null(), std::optional<std::string>(),
                               Null(), Null(), std::optional<TimePoint>(), Null()});
  EXPECT_EQ(nulls.OptInt("i").value(), std::nullopt);
  EXPECT_EQ(nulls.OptDouble("d").value(), std::nullopt);
  EXPECT_EQ(nulls.OptText("t").value(), std::nullopt);
  EXPECT_EQ(nulls.OptBytes("v").value(), std::nullopt);
  EXPECT_EQ(nulls.OptTime("at").value(), std::nullopt);
  EXPECT_EQ(nulls.BitBool("flag").value(), std::nullopt);
  // The non-optional getters refuse NULL with an error naming the column.
  EXPECT_EQ(nulls.Int("i").error().Text(), "column \"i\" is NULL");
}

TEST_P(DatabaseTest, PointsInTimeAreWrittenAsReadingsInTheHandlesZone) {
  auto zone = Zone::Load("Africa/Johannesburg");
  ASSERT_TRUE(zone);
  Options options;
  options.sqlite_zone = *zone;
  // The zone reaches MySQL through the connection string's loc parameter (its slash URL-encoded)
  // and SQLite through sqlite_zone.
  auto local = Open(options, "loc=Africa%2FJohannesburg&parseTime=True");
  ASSERT_TRUE(local) << local.error().Text();
  const TimePoint t = at("2021-03-04T05:06:07.123Z");
  auto inserted = local->Exec("INSERT INTO kinds (at) VALUES (?)", {t});
  ASSERT_TRUE(inserted) << inserted.error().Text();

  // The stored reading is the wall clock of the zone (UTC+2), to the millisecond.
  auto text = local->QueryRow(
      Pick("SELECT CAST(at AS CHAR) AS reading, at FROM kinds", "SELECT at AS reading, at FROM kinds"));
  ASSERT_TRUE(text) << text.error().Text();
  // Johannesburg is UTC+2 with no summer time: 05:06:07.123Z reads 07:06:07.123.
  EXPECT_EQ(text->Text("reading").value(), "2021-03-04 07:06:07.123");
  EXPECT_EQ(text->Time("at").value(), t);
  // A handle in UTC reads the same reading as another instant: the zone is the handle's.
  auto utc = db().QueryRow("SELECT at FROM kinds");
  ASSERT_TRUE(utc) << utc.error().Text();
  EXPECT_EQ(utc->Time("at").value(), at("2021-03-04T07:06:07.123Z"));
}

TEST_P(DatabaseTest, NoRowsIsDistinctFromFailure) {
  // The table is empty, so id 42 has no row.
  auto none = db().QueryRow("SELECT id FROM kinds WHERE id = ?", {42});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoRows));

  auto all = db().Query("SELECT id FROM kinds");
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_TRUE(all->empty());

  // A real failure must not look like ErrNoRows, and its text names the table.
  auto missing = db().QueryRow("SELECT id FROM no_such_table");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().Is(ErrNoRows));
  EXPECT_NE(missing.error().Text().find("no_such_table"), std::string::npos)
      << missing.error().Text();

  // One value for two placeholders.
  auto wrong_count = db().Exec("INSERT INTO kinds (i, d) VALUES (?, ?)", {1});
  ASSERT_FALSE(wrong_count);
  EXPECT_EQ(wrong_count.error().Text(), "sql: expected 2 arguments, got 1");
}

TEST_P(DatabaseTest, TransactionsCommitOrRollBack) {
  // Counts through db(), outside any transaction, so only committed rows are seen.
  auto count = [&] { return db().QueryRow("SELECT COUNT(*) AS n FROM kinds")->Int("n").value(); };
  {
    auto tx = db().Begin();
    ASSERT_TRUE(tx) << tx.error().Text();
    ASSERT_TRUE(tx->Exec("INSERT INTO kinds (i) VALUES (?)", {1}));
    // A failing statement leaves the transaction to its owner, whose scope ends: rollback.
    EXPECT_FALSE(tx->Exec("INSERT INTO no_such_table (i) VALUES (1)"));
  }
  EXPECT_EQ(count(), 0);

  // The body's insert succeeds but it then fails, so InTransaction rolls the insert back and
  // returns the body's error.
  auto failed = InTransaction(db(), [](Transaction& tx) -> Status {
    if (auto r = tx.Exec("INSERT INTO kinds (i) VALUES (?)", {2}); !r) return base::Fail(r.error());
    return base::Fail(base::Error("store refused it"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "store refused it");
  EXPECT_EQ(count(), 0);

  auto tx = db().Begin();
  ASSERT_TRUE(tx) << tx.error().Text();
  ASSERT_TRUE(tx->Exec("INSERT INTO kinds (i) VALUES (?)", {3}));
  // Inside the transaction its own uncommitted insert is visible.
  auto seen = tx->QueryRow("SELECT i FROM kinds");
  ASSERT_TRUE(seen) << seen.error().Text();
  EXPECT_EQ(seen->Int("i").value(), 3);
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(tx->Exec("DELETE FROM kinds").error().Is(ErrTxDone));
  EXPECT_TRUE(tx->Rollback().error().Is(ErrTxDone));
}

// Eight threads share a pool of at most four connections, so some must wait for one. Per thread, i
// = 0, 10, …, 90 run ten transactions of two inserts and the other 90 iterations one insert each:
// 90 + 20 = 110 rows, kRows + kRows / 10.
TEST_P(DatabaseTest, EightThreadsWriteWithoutLosingRows) {
  Options options;
  options.pool.max_open = 4;
  options.pool.max_idle = 4;
  auto shared = Open(options);
  ASSERT_TRUE(shared) << shared.error().Text();
  constexpr int kThreads = 8;
  constexpr int kRows = 100;
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A thread stops at its first error and keeps it in its own slot, so threads never write the
      // same string.
      for (int i = 0; i < kRows && errors[t].empty(); ++i) {
        Status done;
        if (i % 10 == 0) {  // some in transactions of two statements
          done = InTransaction(*shared, [&](Transaction& tx) -> Status {
            for (int k = 0; k < 2; ++k) {
              if (auto r = tx.Exec("INSERT INTO kinds (i, t) VALUES (?, ?)", {t, "tx"}); !r) {
                return base::Fail(r.error());
              }
            }
            return base::Ok();
          });
        } else {
          auto r = shared->Exec("INSERT INTO kinds (i, t) VALUES (?, ?)", {t, "single"});
          if (!r) done = base::Fail(r.error());
        }
        if (!done) errors[t] = done.error().Text();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
  auto per_thread = shared->Query("SELECT i, COUNT(*) AS n FROM kinds GROUP BY i ORDER BY i");
  ASSERT_TRUE(per_thread) << per_thread.error().Text();
  // One group per thread, keyed by i = 0 to 7.
  ASSERT_EQ(per_thread->size(), static_cast<size_t>(kThreads));
  for (const Row& row : *per_thread) EXPECT_EQ(row.Int("n").value(), kRows + kRows / 10);
  // The pool never opened more than max_open connections, even under contention.
  EXPECT_LE(shared->Stats().open, 4);
}

QUARN_DB_ON_BOTH_ENGINES(DatabaseTest);

}  // namespace
}  // namespace base::db
