#include <mysql.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quarn-ticketd/models/store.h"
#include "quarn-ticketd/models/store_test_fixture.h"

namespace quarn_ticketd::models {
namespace {

using namespace std::chrono_literals;
using base::db::Engine;
using base::db::ErrNoRows;

// 2024-03-10 06:59:58.250 UTC: a few seconds before New York moves its clocks forward.
const base::TimePoint kNow = base::TimePoint(1710053998250ms);

class StoreTest : public EngineStoreTest {
 protected:
  void addLockAndKeyholder(std::string_view lock, std::string_view user) {
    ActiveLock l{.LockId = std::string(lock), .Description = "12 Main site", .State = "LOCKED"};
    ASSERT_TRUE(store().InsertActiveLock(l, kNow));
    TicketKeyholder k{.ID = std::string(user), .FirstName = "Ann", .Tags = "a,b"};
    ASSERT_TRUE(store().UpsertKeyholder(k, kNow));
  }

  LockTicket newTicket(std::string_view lock, std::string_view transaction,
                       std::string_view user) {
    LockTicket t;
    t.TransactionId = transaction;
    t.UserId = user;
    t.Start = 100;
    t.End = 200;
    t.LastSyncTime = 100;
    t.LockState = kLockUnknown;
    t.LockId = lock;
    return t;
  }

  // Points every lock ticket at a lock "gone" and deletes the lock rows, past the keys.
  void RemoveLockRowsBehindTheKeys() {
    constexpr const char* kSql =
        "DELETE FROM `active_lock`; UPDATE `lock_ticket` SET `lock_id` = 'gone';";
    if (engine() == Engine::kMySql) {
      auto admin = test_support::ConnectMySql(mysql().Server(), mysql().Name());
      ASSERT_TRUE(admin) << admin.error().Text();
      for (std::string_view sql : {"SET FOREIGN_KEY_CHECKS = 0", "DELETE FROM `active_lock`",
                                   "UPDATE `lock_ticket` SET `lock_id` = 'gone'"}) {
        ASSERT_EQ(mysql_real_query(admin->get(), sql.data(), sql.size()), 0)
            << mysql_error(admin->get());
      }
      return;
    }
    sqlite3* raw = nullptr;  // foreign keys are off on a plain connection
    ASSERT_EQ(sqlite3_open("test.db", &raw), SQLITE_OK);
    const int rc = sqlite3_exec(raw, kSql, nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK);
  }

  std::vector<LockTicket> page(PageJoin join, int64_t offset, int limit = kPageSize) {
    auto rows = store().LiveLockTicketPage(join, offset, limit);
    EXPECT_TRUE(rows) << rows.error().Text();
    return rows ? *rows : std::vector<LockTicket>{};
  }
};

TEST_P(StoreTest, ASoftDeletedTicketKeepsItsPlaceInTheKey) {
  addLockAndKeyholder("L", "U");
  LockTicket ticket = newTicket("L", "T", "U");
  ASSERT_TRUE(store().SaveLockTicket(ticket, kNow));
  ASSERT_NE(ticket.ID, 0);
  ASSERT_TRUE(store().SoftDeleteLockTicket(ticket.ID, kNow + 1s));

  LockTicket again = newTicket("L", "T", "U");
  EXPECT_FALSE(store().SaveLockTicket(again, kNow));

  auto found = store().FindLockTicketUnscoped("L", "T", "U");
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(found->ID, ticket.ID);
  ASSERT_TRUE(found->DeletedAt);
  EXPECT_EQ(*found->DeletedAt, kNow + 1s);
  EXPECT_TRUE(page(PageJoin::kLock, 0).empty());

  auto missing = store().FindLockTicketUnscoped("L", "T", "other");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoRows));
}

TEST_P(StoreTest, RefreshingAKeyholderKeepsItsLockTickets) {
  addLockAndKeyholder("L", "U");
  for (const char* transaction : {"T1", "T2"}) {
    LockTicket ticket = newTicket("L", transaction, "U");
    ASSERT_TRUE(store().SaveLockTicket(ticket, kNow));
  }
  TicketKeyholder fresh{.ID = "U", .CellNo = "555", .FirstName = "Bo", .Tags = std::nullopt};
  ASSERT_TRUE(store().UpsertKeyholder(fresh, kNow + 90000s));

  EXPECT_EQ(page(PageJoin::kLock, 0).size(), 2u);
  auto keyholder = store().FindKeyholder("U");
  ASSERT_TRUE(keyholder) << keyholder.error().Text();
  EXPECT_EQ(keyholder->FirstName, "Bo");
  EXPECT_EQ(keyholder->CellNo, "555");
  EXPECT_FALSE(keyholder->Tags);
  EXPECT_EQ(keyholder->CreatedAt, kNow);  // kept from the first write
  EXPECT_EQ(keyholder->UpdatedAt, kNow + 90000s);
}

TEST_P(StoreTest, TimesRoundTripToTheMillisecond) {
  ASSERT_NE(base::InZone(kNow, base::Zone::Local()).offset.count(), 0)
      << "the local zone must not be UTC here, or zone mix-ups go unseen";
  addLockAndKeyholder("L", "U");
  LockTicket ticket = newTicket("L", "T", "U");
  ticket.OpenedOn = FromUnixSeconds(1710053999);
  ticket.ClosedOn = kNow + 3s + 17ms;  // across the clock change
  ASSERT_TRUE(store().SaveLockTicket(ticket, kNow + 5s + 999999ns));

  auto found = store().FindLockTicketUnscoped("L", "T", "U");
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(found->OpenedOn, ticket.OpenedOn);
  EXPECT_EQ(found->ClosedOn, ticket.ClosedOn);
  EXPECT_EQ(found->UpdatedAt, kNow + 5s);  // cut to milliseconds
  EXPECT_EQ(found->CreatedAt, kNow + 5s);
}

TEST_P(StoreTest, SavesEveryOwnColumnAndNeverTheJoinedCopies) {
  addLockAndKeyholder("L", "U");
  LockTicket ticket = newTicket("L", "T", "U");
  ASSERT_TRUE(store().SaveLockTicket(ticket, kNow));

  ticket.TicketState = kTicketOpen;
  ticket.TicketId = "case-1";
  ticket.SecondaryId = "00042";
  ticket.LockState = std::string(kLockClosed);
  ticket.FlaggedUnsafe = true;
  ticket.JobCard = "JC 7";
  ticket.SchedFieldA = "A";
  ticket.SchedFieldB = "B";
  ticket.Retry = 2;
  ticket.FailReason = std::string(3000, 'x');  // longer than its column
  ticket.KeyBoxNo = "";
  ticket.Lock.Description = "stale copy";
  ticket.User.FirstName = "stale copy";
  ASSERT_TRUE(store().SaveLockTicket(ticket, kNow + 1s));

  const std::vector<LockTicket> rows = page(PageJoin::kLockAndKeyholder, 0);
  ASSERT_EQ(rows.size(), 1u);
  const LockTicket& row = rows[0];
  EXPECT_EQ(row.TicketState, kTicketOpen);
  EXPECT_EQ(row.Primary(), "case-1");
  EXPECT_EQ(row.Secondary(), "00042");
  EXPECT_EQ(row.LockState, kLockClosed);
  EXPECT_TRUE(row.FlaggedUnsafe);
  EXPECT_EQ(row.JobCard, "JC 7");
  EXPECT_EQ(row.SchedFieldA, "A");
  EXPECT_EQ(row.SchedFieldB, "B");
  EXPECT_EQ(row.Retry, 2);
  EXPECT_EQ(row.FailReason, std::string(2048, 'x'));
  EXPECT_EQ(row.KeyBoxNo, "");
  EXPECT_EQ(row.Lock.Description, "12 Main site");
  EXPECT_EQ(row.Lock.State, "LOCKED");
  EXPECT_EQ(row.User.FirstName, "Ann");
  EXPECT_EQ(row.User.Tags, "a,b");

  // The history page joins the lock only.
  const std::vector<LockTicket> history = page(PageJoin::kLock, 0);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Lock.LockId, "L");
  EXPECT_EQ(history[0].User.ID, "");
}

TEST_P(StoreTest, SingleColumnWritesTouchTheirColumnOnly) {
  addLockAndKeyholder("L", "U");
  LockTicket ticket = newTicket("L", "T", "U");
  ticket.TicketId = "case-1";
  ASSERT_TRUE(store().SaveLockTicket(ticket, kNow));

  ASSERT_TRUE(store().SetRetry(ticket.ID, 2, kNow + 1s));
  ASSERT_TRUE(store().SetFailReason(ticket.ID, "Internal error", kNow + 2s));
  ASSERT_TRUE(store().SetFlaggedUnsafe(ticket.ID, true, kNow + 3s));
  ASSERT_TRUE(store().SetTicketState(ticket.ID, kTicketClosed, kNow + 4s));

  auto found = store().FindLockTicketUnscoped("L", "T", "U");
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(found->Retry, 2);
  EXPECT_EQ(found->FailReason, "Internal error");
  EXPECT_TRUE(found->FlaggedUnsafe);
  EXPECT_EQ(found->TicketState, kTicketClosed);
  EXPECT_EQ(found->TicketId, "case-1");
  EXPECT_EQ(found->UpdatedAt, kNow + 4s);
  EXPECT_FALSE(found->DeletedAt);
}

// The numbers in the ticket_state column are what stored rows of every earlier version hold:
// the constants must never move, whatever the code calls them.
TEST_P(StoreTest, TicketStatesAreStoredAsTheirFixedNumbers) {
  struct Case {
    int state;
    int64_t stored;
  } cases[] = {{kTicketNew, 0},
               {kTicketOpen, 1},
               {kTicketClosed, 2},
               {kTicketCreationFailed, 3},
               {static_cast<int>(ticket::TicketState::New), 0},
               {static_cast<int>(ticket::TicketState::Open), 1},
               {static_cast<int>(ticket::TicketState::Closed), 2}};
  addLockAndKeyholder("L", "U");
  LockTicket ticket = newTicket("L", "T", "U");
  ASSERT_TRUE(store().SaveLockTicket(ticket, kNow));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(store().SetTicketState(ticket.ID, c.state, kNow + 1s));
    auto row = db().QueryRow("SELECT ticket_state FROM lock_ticket WHERE id = ?", {ticket.ID});
    ASSERT_TRUE(row) << row.error().Text();
    EXPECT_EQ(row->Int("ticket_state").value(), c.stored);
  }
}

TEST_P(StoreTest, PagesGoInIdOrder) {
  addLockAndKeyholder("L", "U");
  constexpr int kTickets = 2500;
  auto tx = db().Begin();
  ASSERT_TRUE(tx) << tx.error().Text();
  for (int i = 0; i < kTickets; ++i) {
    auto done = tx->Exec(
        "INSERT INTO `lock_ticket` (`created_at`, `updated_at`, `transaction_id`, `user_id`, "
        "`ticket_id`, `lock_state`, `lock_id`) VALUES (?, ?, ?, ?, '', 'UNKNOWN', ?)",
        {kNow, kNow, fmt::format("T{}", i), "U", "L"});
    ASSERT_TRUE(done) << done.error().Text();
  }
  ASSERT_TRUE(tx->Commit());

  std::vector<size_t> sizes;
  int64_t last_id = 0;
  for (int64_t offset = 0;; offset += kPageSize) {
    const std::vector<LockTicket> rows = page(PageJoin::kLock, offset);
    sizes.push_back(rows.size());
    for (const LockTicket& row : rows) {
      EXPECT_GT(row.ID, last_id);
      last_id = row.ID;
    }
    if (rows.size() < static_cast<size_t>(kPageSize)) break;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 500}));

  // Exactly two full pages: the third read comes back empty.
  ASSERT_TRUE(db().Exec("DELETE FROM `lock_ticket` WHERE `id` > ?", {last_id - 500}));
  EXPECT_EQ(page(PageJoin::kLock, 1000).size(), 1000u);
  EXPECT_TRUE(page(PageJoin::kLock, 2000).empty());
}

TEST_P(StoreTest, ALockTicketWithoutItsLockRowStillComesWithAnEmptyCopy) {
  addLockAndKeyholder("L", "U");
  LockTicket ticket = newTicket("L", "T", "U");
  ASSERT_TRUE(store().SaveLockTicket(ticket, kNow));
  // A lock row that went missing behind the daemon's back, foreign key and all.
  RemoveLockRowsBehindTheKeys();
  ASSERT_FALSE(HasFatalFailure());

  const std::vector<LockTicket> rows = page(PageJoin::kLockAndKeyholder, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].LockId, "gone");
  EXPECT_EQ(rows[0].Lock.LockId, "");
  EXPECT_EQ(rows[0].Lock.Description, "");
  EXPECT_EQ(rows[0].User.ID, "U");
}

TEST_P(StoreTest, StoresScheduleOptionsAndTheCursor) {
  addLockAndKeyholder("L", "U");
  LockTicket ticket = newTicket("L", "T", "U");
  ASSERT_TRUE(store().SaveLockTicket(ticket, kNow));
  ScheduleOption option{.GroupId = 4, .Group = "Reason", .OptionId = 9, .Value = "Repairs",
                        .TicketID = ticket.ID};
  ASSERT_TRUE(store().InsertScheduleOption(option, kNow));
  auto options = store().ScheduleOptionsOf(ticket.ID);
  ASSERT_TRUE(options) << options.error().Text();
  ASSERT_EQ(options->size(), 1u);
  EXPECT_EQ((*options)[0].Group, "Reason");
  EXPECT_EQ((*options)[0].TicketFieldName, "");

  auto none = store().FindLastSync(1);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoRows));
  LastSync cursor{.ID = 1, .LastCheckTime = 1710000000};
  ASSERT_TRUE(store().CreateLastSync(cursor, kNow));
  cursor.LastCheckTime += 30;
  ASSERT_TRUE(store().SaveLastSync(cursor, kNow + 1s));
  auto read = store().FindLastSync(1);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->LastCheckTime, 1710000030);
  EXPECT_EQ(read->UpdatedAt, kNow + 1s);
}

TEST_P(StoreTest, LogsFailedLookUpsAndOnDemandStatementsWithoutTheConnectionString) {
  (void)TakeLog();
  ASSERT_FALSE(store().FindKeyholder("nobody"));
  std::vector<std::string> log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("sql: no rows in result set"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("\"nobody\""), std::string::npos) << log[0];

  addLockAndKeyholder("L", "U");
  LockTicket ticket = newTicket("L", "T", "U");
  ASSERT_TRUE(store().SaveLockTicket(ticket, kNow));
  (void)TakeLog();
  ASSERT_TRUE(store().FindLockTicketUnscoped("L", "T", "U", /*log_statement=*/true));
  log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("FROM `lock_ticket` WHERE `lock_id` = ?"), std::string::npos) << log[0];
  if (engine() == Engine::kMySql) {
    EXPECT_EQ(log[0].find(mysql().Server().password), std::string::npos);
  }
}

TEST_P(StoreTest, HugeTimesDoNotOverflow) {
  addLockAndKeyholder("L", "U");
  LockTicket ticket = newTicket("L", "T", "U");
  ticket.ClosedOn = FromUnixSeconds(std::numeric_limits<int64_t>::max());
  ticket.OpenedOn = FromUnixSeconds(std::numeric_limits<int64_t>::min());
  // The far dates may be refused by the engine; what matters is that nothing breaks.
  (void)store().SaveLockTicket(ticket, kNow);
  EXPECT_GT(*ticket.ClosedOn, kNow);
  EXPECT_LT(*ticket.OpenedOn, kNow);
}

QUARN_TICKETD_ON_BOTH_ENGINES(StoreTest);

class StoreMySqlTest : public ::testing::Test, public StoreFixture {
 protected:
  void SetUp() override { Open(Engine::kMySql); }
  void TearDown() override { Close(); }
};

TEST_F(StoreMySqlTest, AKilledConnectionIsReplaced) {
  TicketKeyholder k{.ID = "U"};
  ASSERT_TRUE(store().UpsertKeyholder(k, kNow));
  auto ids = db().Query("SELECT CONNECTION_ID() AS id");
  ASSERT_TRUE(ids) << ids.error().Text();
  const int64_t id = (*ids)[0].Int("id").value();
  auto admin = test_support::ConnectMySql(mysql().Server());
  ASSERT_TRUE(admin) << admin.error().Text();
  const std::string kill = fmt::format("KILL {}", id);
  ASSERT_EQ(mysql_real_query(admin->get(), kill.data(), kill.size()), 0)
      << mysql_error(admin->get());

  // Every pooled connection may be the killed one; each call still succeeds.
  for (int i = 0; i < 4; ++i) {
    auto found = store().FindKeyholder("U");
    ASSERT_TRUE(found) << found.error().Text();
    ASSERT_TRUE(store().UpsertKeyholder(k, kNow + std::chrono::seconds(i)));
  }
}

TEST_F(StoreMySqlTest, ReadsAPasswordWithBlanksQuotesAndSeparators) {
  const std::string user = test_support::UniqueName("pw").substr(0, 60);
  const std::string password = "a b'c=d@e:f";
  auto admin = test_support::ConnectMySql(mysql().Server());
  ASSERT_TRUE(admin) << admin.error().Text();
  const std::string create = fmt::format("CREATE USER '{}'@'%' IDENTIFIED BY 'a b\\'c=d@e:f'", user);
  ASSERT_EQ(mysql_real_query(admin->get(), create.data(), create.size()), 0)
      << mysql_error(admin->get());
  // The account may log in but holds no database; none is selected.
  const auto& server = mysql().Server();
  auto db = createDatabaseHandle(
      fmt::format("{}:{}@tcp({}:{})/{}", user, password, server.host, server.port, kCompletedParams),
      kEngineMySql);
  ASSERT_TRUE(db) << db.error().Text();
  auto ping = db->Ping();
  EXPECT_TRUE(ping) << ping.error().Text();
  const std::string drop = fmt::format("DROP USER '{}'@'%'", user);
  EXPECT_EQ(mysql_real_query(admin->get(), drop.data(), drop.size()), 0);
}

TEST(DatabaseHandleTest, AnyEngineButExactlyMySqlIsTestDbInTheWorkingDirectory) {
  StoreFixture fixture;
  fixture.Open(Engine::kSqlite);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  struct stat st {};
  ASSERT_EQ(::stat("test.db", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto other = createDatabaseHandle("not a connection string", "MySQL");
  ASSERT_TRUE(other) << other.error().Text();
  EXPECT_EQ(other->engine(), Engine::kSqlite);
  fixture.Close();

  auto bad = createDatabaseHandle("u:secret@tcp(h:1)", kEngineMySql);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().find("secret"), std::string::npos) << bad.error().Text();
}

}  // namespace
}  // namespace quarn_ticketd::models
