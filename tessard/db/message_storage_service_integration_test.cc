// The store on a real MariaDB, opened as the program opens it, in a zone other than UTC so
// that a mix-up of zones shows as a wrong time.

#include "tessard/db/message_storage_service.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/virtual_clock.h"
#include "tessard/config/mysql_dsn.h"
#include "tessard/db/database_handle.h"
#include "tessard/db/message_table.h"
#include "tests/support/mysql_database.h"

namespace tessard::db {
namespace {

using namespace std::chrono_literals;
using dbo::Message;

// Before anything reads the local zone (it is read once per process).
const bool kZoneSet = [] {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // Runs during static initialization, before any test and before anything reads the local zone,
  // so every time the store reads or writes is Berlin's.
  return true;
}();

// 2023-11-14 23:13:20.123 in Berlin's winter time.
constexpr int64_t kStart = 1'700'000'000;
// The extra 123 ms lets the tests check that datetime(3) columns keep milliseconds and that
// completed_at drops them.
const base::TimePoint kStartTime = base::TimePoint(std::chrono::seconds(kStart)) + 123ms;

// Each test gets its own MySQL database, a migrated `message` table, and a store whose clock the
// test moves by hand.
class TessardStore : public test_support::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    // Ties every test to the zone initializer above; it is true once static initialization has
    // run.
    ASSERT_TRUE(kZoneSet);
    MySqlDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    // The clock starts at whole seconds, so the milliseconds are added here before the store reads
    // it.
    clock_.Set(kStartTime);
    // A pool of one connection means the checks through db() and the store's own queries use the
    // same connection, and that is the connection KilledConnectionIsReplaced kills.
    auto db = createDatabaseHandle(config::UpdateMySQLDSN(Database().Dsn()), kEngineMySql,
                                   {.connections = 1});
    ASSERT_TRUE(db) << db.error().Text();
    // The copy kept for checks shares the pool with the one moved into the store.
    db_.emplace(*db);
    ASSERT_TRUE(migrateMessageTable(*db_));
    store_.emplace(std::move(*db), clock_);
  }
  void TearDown() override {
    // CleanUp installs a log sink that captures that test's locals by reference, so the log is
    // reset here.
    base::log::Reset();
    store_.reset();
    db_.reset();
  }

  MessageStorageService& store() { return *store_; }
  base::db::Database& db() { return *db_; }

  // The topic is built from the serial and the message type is left empty. On failure this records
  // a non-fatal failure and returns "", which later calls treat as an id that matches no row.
  std::string received(std::string_view serial = "8632", std::string_view payload = "{}") {
    auto id = store().Received(serial, "sensor", fmt::format("iot/up/sensor/{}", serial), "",
                               payload);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }

  // `where` is spliced into the SQL as text, so only conditions written by the tests go here. Rows
  // are counted whether or not they are soft-deleted.
  int64_t count(std::string_view where = "1=1") {
    auto row = db().QueryRow(fmt::format("SELECT COUNT(*) AS n FROM message WHERE {}", where));
    EXPECT_TRUE(row) << row.error().Text();
    return row ? row->Int("n").value_or(-1) : -1;
  }

  // The row whatever its deleted_at.
  base::db::Row raw(std::string_view id) {
    // Reads the table directly because FindById fails once deleted_at is set.
    auto row = db().QueryRow("SELECT * FROM message WHERE id = ?", {id});
    EXPECT_TRUE(row) << row.error().Text();
    return row.value_or(base::db::Row());
  }

  base::VirtualClock clock_{kStart};
  std::optional<base::db::Database> db_;  // the store's pool, for checks
  std::optional<MessageStorageService> store_;
};

TEST_F(TessardStore, ReceivedRowComesBackWhole) {
  std::string payload(4096, '\0');
  // 7 shares no factor with 256, so each run of 256 bytes takes every byte value, 0 included, and
  // 4096 bytes is 16 such runs, the full width of the column.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  payload[1] = '\xff';
  payload[2] = '\xc3';  // an ill-formed UTF-8 sequence
  auto id = store().Received("8632", "sensor", "iot/up/sensor/8632", "", payload);
  ASSERT_TRUE(id) << id.error().Text();
  // A version-4 UUID in its 36-character text form, which fills the char(36) key.
  EXPECT_TRUE(std::regex_match(
      *id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  auto m = store().FindById(*id);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->ID, *id);
  EXPECT_EQ(m->State, dbo::MessageStateReceived);
  // A row received with an empty message type comes back as "bsp".
  EXPECT_EQ(m->MessageType, "bsp");
  EXPECT_EQ(m->Serial, "8632");
  EXPECT_EQ(m->Type, "sensor");
  EXPECT_EQ(m->Topic, "iot/up/sensor/8632");
  EXPECT_EQ(m->MessageReceived, payload);
  EXPECT_EQ(m->QuarnMessage, "");
  EXPECT_EQ(m->FaultCode, "");
  EXPECT_EQ(m->CreatedAt, kStartTime);  // with its milliseconds
  EXPECT_EQ(m->UpdatedAt, kStartTime);
  EXPECT_EQ(m->DeletedAt, std::nullopt);
  EXPECT_EQ(m->CompletedAt, std::nullopt);
  // Stored as the host's wall-clock time, not UTC.
  auto text = db().QueryRow("SELECT CAST(created_at AS CHAR) AS t FROM message");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->Text("t").value(), "2023-11-14 23:13:20.123");

  // A message type that is not empty is kept as given.
  auto typed = store().Received("1", "sensor", "iot/up/sensor/1/version", "version", "x");
  ASSERT_TRUE(typed);
  EXPECT_EQ(store().FindById(*typed)->MessageType, "version");
}

TEST_F(TessardStore, LifeOfARow) {
  const std::string id = received();
  // Moving the clock shows that every update rewrites updated_at.
  clock_.Advance(1500ms);
  ASSERT_TRUE(store().ChangeState(id, dbo::MessageStateQueued));
  EXPECT_EQ(store().FindById(id)->UpdatedAt, kStartTime + 1500ms);
  // The length is given because the plaintext starts with a NUL byte. Decrypted replaces
  // message_received with it.
  ASSERT_TRUE(store().Decrypted(id, std::string("\x00plain", 6)));
  EXPECT_EQ(store().FindById(id)->MessageReceived, std::string("\x00plain", 6));
  EXPECT_EQ(store().FindById(id)->State, dbo::MessageStateDecrypted);
  ASSERT_TRUE(store().Ready(id, R"({"serial":"8632"})"));

  auto ready = store().FindReady(0, 100);
  ASSERT_TRUE(ready) << ready.error().Text();
  ASSERT_EQ(ready->size(), 1u);
  EXPECT_EQ((*ready)[0].ID, id);
  EXPECT_EQ((*ready)[0].State, dbo::MessageStateReady);
  EXPECT_EQ((*ready)[0].QuarnMessage, R"({"serial":"8632"})");

  // The clock is now kStartTime + 3.5 s, that is kStart + 3.623 s. completed_at keeps the whole
  // second, kStart + 3, and deleted_at keeps the milliseconds.
  clock_.Advance(2s);
  ASSERT_TRUE(store().Completed(id));
  const base::db::Row done = raw(id);
  EXPECT_EQ(done.Int("state").value(), 0);
  EXPECT_EQ(done.OptTime("completed_at").value(),
            base::TimePoint(std::chrono::seconds(kStart + 3)));  // whole second
  EXPECT_EQ(done.OptTime("deleted_at").value(), kStartTime + 3500ms);

  // Once a row is soft-deleted, FindById reports it as not found.
  auto gone = store().FindById(id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrorMessageNotFound));
  EXPECT_EQ(gone.error().Text(), "failed find message: record not found");
  EXPECT_TRUE(store().FindReady(0, 100)->empty());

  // Updates of a row that is no longer live succeed and change nothing.
  clock_.Advance(1h);
  EXPECT_TRUE(store().Completed(id));
  EXPECT_TRUE(store().ChangeState(id, dbo::MessageStateReady));
  EXPECT_TRUE(store().Failed(id));
  const base::db::Row after = raw(id);
  EXPECT_EQ(after.Int("state").value(), 0);
  EXPECT_EQ(after.OptTime("deleted_at").value(), kStartTime + 3500ms);
  EXPECT_EQ(after.OptTime("updated_at").value(), kStartTime + 3500ms);

  const std::string failed = received("2");
  ASSERT_TRUE(store().Failed(failed));
  EXPECT_EQ(raw(failed).Int("state").value(), 1);
  EXPECT_FALSE(raw(failed).IsNull("deleted_at").value());
}

// ChangeStateFrom returns true when the row is not in the expected state, and it leaves the later
// state as it is.
TEST_F(TessardStore, GuardedMoveLeavesALaterStateAlone) {
  const std::string id = received();
  ASSERT_TRUE(store().ChangeState(id, dbo::MessageStateParsing));
  EXPECT_TRUE(store().ChangeStateFrom(id, dbo::MessageStateReceived, dbo::MessageStateQueued));
  EXPECT_EQ(store().FindById(id)->State, dbo::MessageStateParsing);

  const std::string fresh = received("2");
  EXPECT_TRUE(store().ChangeStateFrom(fresh, dbo::MessageStateReceived, dbo::MessageStateQueued));
  EXPECT_EQ(store().FindById(fresh)->State, dbo::MessageStateQueued);
  // Parse returns false for a row in the queued state.
  EXPECT_FALSE(store().Parse(*store().FindById(fresh)));
}

// Quote characters, SQL fragments, a short id and an empty id are each bound as a plain value.
// Each of them matches no row, the updates still return true, and the count shows the table and
// its one row untouched.
TEST_F(TessardStore, IdsFromOutsideAreOnlyEverValues) {
  const std::string id = received();
  for (std::string_view bad : {std::string_view("x' OR '1'='1"), std::string_view("short"),
                               std::string_view("'; DROP TABLE message; --"),
                               std::string_view("")}) {
    SCOPED_TRACE(bad);
    auto found = store().FindById(bad);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().Is(ErrorMessageNotFound));
    EXPECT_TRUE(store().ChangeState(bad, dbo::MessageStateFailed));
    EXPECT_TRUE(store().Completed(bad));
  }
  EXPECT_EQ(store().FindById(id)->State, dbo::MessageStateReceived);
  EXPECT_EQ(count(), 1);
}

TEST_F(TessardStore, FindReadyPagesOldestFirst) {
  std::vector<std::string> ready;
  // Each row is 1 ms newer than the one before, so the expected page order is the order of
  // `ready`.
  for (int i = 0; i < 250; ++i) {
    clock_.Advance(1ms);
    const std::string id = received(std::to_string(i));
    ASSERT_TRUE(store().Ready(id, "{}"));
    ready.push_back(id);
    // Every tenth pass, 25 times in all, adds a row in the parsing state and a ready row that is
    // soft-deleted. These 50 rows must not appear in any page.
    if (i % 10 == 0) {  // rows that must not come: other states, and ready but soft-deleted
      ASSERT_TRUE(store().ChangeState(received("other"), dbo::MessageStateParsing));
      const std::string deleted = received("deleted");
      ASSERT_TRUE(store().Ready(deleted, "{}"));
      ASSERT_TRUE(db().Exec("UPDATE message SET deleted_at = created_at WHERE id = ?", {deleted}));
    }
  }
  std::vector<std::string> seen;
  // `size` is the expected row count. The third page asks for 100 rows from offset 200 and gets
  // the 50 that are left.
  for (auto [offset, size] : {std::pair{0, 100}, std::pair{100, 100}, std::pair{200, 50}}) {
    SCOPED_TRACE(offset);
    auto page = store().FindReady(offset, 100);
    ASSERT_TRUE(page) << page.error().Text();
    ASSERT_EQ(page->size(), static_cast<size_t>(size));
    for (const Message& m : *page) seen.push_back(m.ID);
  }
  EXPECT_EQ(seen, ready);
  EXPECT_TRUE(store().FindReady(300, 100)->empty());
}

TEST_F(TessardStore, CleanUpRemovesOnlyCompletedRowsPastTheKeepPeriod) {
  std::mutex mu;
  std::vector<std::string> lines;
  base::log::SetSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  // Moves the clock back by `ago` from kStartTime, so the rows made below carry older times.
  const auto at = [&](std::chrono::hours ago) { clock_.Set(kStartTime - ago); };
  at(63 * 24h);
  const std::string old = received("old");
  ASSERT_TRUE(store().Completed(old));
  at(61 * 24h);
  const std::string recent = received("recent");
  ASSERT_TRUE(store().Completed(recent));
  at(400 * 24h);
  const std::string failed = received("failed");
  ASSERT_TRUE(store().Failed(failed));
  at(500 * 24h);
  const std::string live = received("live");
  ASSERT_TRUE(store().Ready(live, "{}"));
  clock_.Set(kStartTime);

  // The cut-off is kStartTime minus 62 days. The row completed 63 days back is removed. The row
  // completed 61 days back stays, as do the failed row (though it is 400 days old) and the live
  // row. count() also counts soft-deleted rows, so 3 remain.
  ASSERT_TRUE(store().DeleteHandledMessage(62 * 24h));
  EXPECT_EQ(count(fmt::format("id = '{}'", old)), 0);
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(count(fmt::format("id = '{}'", recent)), 1);
  EXPECT_EQ(count(fmt::format("id = '{}'", failed)), 1);
  EXPECT_EQ(store().FindById(live)->State, dbo::MessageStateReady);

  std::lock_guard lock(mu);
  ASSERT_EQ(lines.size(), 1u);
  // 62 days earlier Berlin kept summer time.
  EXPECT_NE(lines[0].find(R"("message":"Delete completed messages older than )"
                          R"(2023-09-14 00:13:20.123 +0200 CEST")"),
            std::string::npos)
      << lines[0];
}

// A value longer than its column makes Received fail with ErrorUnstorable and insert nothing, so
// none of these cases leaves a row.
TEST_F(TessardStore, ValuesLongerThanTheirColumnAreRefusedNotCut) {
  struct Case {
    std::string topic;
    std::string messageType;
    std::string payload;
    std::string error;
  } cases[] = {
      {"iot/up/s/1", "", std::string(4097, 'p'),
       "its payload is longer than the 4096 bytes of its column"},
      {std::string(65, 't'), "", "{}", "its topic is longer than the 64 characters of its column"},
      {"iot/up/s/1", std::string(17, 'm'), "{}",
       "its message type is longer than the 16 characters of its column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto id = store().Received("1", "s", c.topic, c.messageType, c.payload);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().Is(ErrorUnstorable));
    EXPECT_EQ(UnstorableReason(id.error()), c.error);
    EXPECT_EQ(id.error().Text(), "failed create: " + c.error + ": the message can never be stored");
  }
  EXPECT_EQ(count(), 0);

  // At the limit everything fits; multi-byte characters count as one.
  std::string topic;
  // Each piece is a two-byte UTF-8 character, so the topic is 128 bytes but 64 characters, and it
  // fits varchar(64), whose width counts characters.
  for (int i = 0; i < 64; ++i) topic += "\xc3\xa9";
  auto fits = store().Received("1", "s", topic, std::string(16, 'm'), std::string(4096, 'p'));
  ASSERT_TRUE(fits) << fits.error().Text();
  EXPECT_EQ(store().FindById(*fits)->Topic, topic);

  // A value one byte over the varbinary(4096) width is refused, and the row keeps its state and
  // its payload.
  EXPECT_FALSE(store().Ready(*fits, std::string(4097, 'q')));
  EXPECT_FALSE(store().Decrypted(*fits, std::string(4097, 'q')));
  EXPECT_EQ(store().FindById(*fits)->State, dbo::MessageStateReceived);
  EXPECT_EQ(store().FindById(*fits)->MessageReceived, std::string(4096, 'p'));
}

// The single pooled connection is killed from a separate admin connection, and the store must then
// work on a new one.
TEST_F(TessardStore, KilledConnectionIsReplaced) {
  auto connection = db().QueryRow("SELECT CONNECTION_ID() AS id");
  ASSERT_TRUE(connection) << connection.error().Text();
  auto admin = test_support::ConnectMySql(Database().Server());
  ASSERT_TRUE(admin) << admin.error().Text();
  const std::string kill = fmt::format("KILL {}", connection->Int("id").value());
  ASSERT_EQ(mysql_query(admin->get(), kill.c_str()), 0) << mysql_error(admin->get());

  (void)store().Received("1", "s", "iot/up/s/1", "", "{}");  // may meet the dead connection
  auto after = store().Received("2", "s", "iot/up/s/2", "", "{}");
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(store().FindById(*after)->Serial, "2");
}

}  // namespace
}  // namespace tessard::db
