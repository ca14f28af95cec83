#include "quarn-ticketd/models/store.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/db/row_reader.h"
#include "base/utf8.h"
#include "quarn-ticketd/models/schema.h"

namespace quarn_ticketd::models {
namespace {

using base::db::Engine;
using base::db::Params;
using base::db::Row;
using base::db::Value;

base::TimePoint toMillis(base::TimePoint t) {
  return std::chrono::floor<std::chrono::milliseconds>(t);
}

// The mapper times of a row about to be inserted: created_at and updated_at are both `now`.
template <class Record>
void stampNew(Record& record, base::TimePoint now) {
  record.CreatedAt = record.UpdatedAt = toMillis(now);
}

// `text` cut to the width of its varchar column, at a character boundary.
std::string fit(std::string_view table, std::string_view column, std::string_view text) {
  const ColumnDef* def = Table(table).Column(column);
  const size_t width = def == nullptr ? 0 : def->width;
  if (width == 0 || text.size() <= width) return std::string(text);
  size_t i = 0;
  for (size_t chars = 0; i < text.size() && chars < width; ++chars) {
    i += base::ScanUtf8(text, i).length;
  }
  return std::string(text.substr(0, i));
}

size_t charCount(std::string_view text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++chars) i += base::ScanUtf8(text, i).length;
  return chars;
}

std::optional<std::string> fitOpt(std::string_view table, std::string_view column,
                                  const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return fit(table, column, *text);
}

// "`t`.`x` AS `<prefix>x`, ..." over every column of `table`.
std::string selectList(std::string_view table, std::string_view prefix) {
  std::vector<std::string> parts;
  for (const ColumnDef& c : Table(table).columns) {
    // Aliased always: engines differ in how they name a qualified column in a result.
    parts.push_back(fmt::format("{}.{} AS {}", Quote(table), Quote(c.name),
                                Quote(fmt::format("{}{}", prefix, c.name))));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

constexpr std::string_view kLockPrefix = "lock__";
constexpr std::string_view kUserPrefix = "user__";

using base::db::RowReader;

// The columns of one table in a result row: the table's own (no prefix) or a joined one's,
// whose names carry the join's prefix. Reads go through one RowReader, so the first failing
// column is the row's error. Lives while its row and reader do; one thread.
class Columns {
 public:
  Columns(const Row& row, RowReader& reader, std::string_view prefix = {})
      : row_(row), reader_(reader), prefix_(prefix) {}

  [[nodiscard]] Columns Joined(std::string_view prefix) const { return {row_, reader_, prefix}; }
  // Whether the joined row is there: its key column is not NULL.
  [[nodiscard]] bool Present(std::string_view key) {
    auto null = row_.IsNull(name(key));
    return null && !*null;
  }

  int64_t Int(std::string_view column) { return reader_.Int(name(column)); }
  bool Bool(std::string_view column) { return reader_.Bool(name(column)); }
  std::string Text(std::string_view column) { return reader_.Text(name(column)); }
  std::optional<std::string> OptText(std::string_view column) {
    return reader_.OptText(name(column));
  }
  std::optional<base::TimePoint> OptTime(std::string_view column) {
    return reader_.OptTime(name(column));
  }
  // The mapper times every table has: created_at, updated_at and, where the record keeps
  // it, deleted_at.
  template <class Record>
  void Times(Record& record) {
    record.CreatedAt = reader_.Time(name("created_at"));
    record.UpdatedAt = reader_.Time(name("updated_at"));
    if constexpr (requires { record.DeletedAt; }) record.DeletedAt = OptTime("deleted_at");
  }

 private:
  // The column's name in the row; valid until the next call.
  std::string_view name(std::string_view column) {
    if (prefix_.empty()) return column;
    buffer_.assign(prefix_).append(column);
    return buffer_;
  }

  const Row& row_;
  RowReader& reader_;
  std::string_view prefix_;
  std::string buffer_;
};

ActiveLock readLock(Columns c) {
  ActiveLock lock;
  lock.LockId = c.Text("lock_id");
  lock.Description = c.Text("description");
  c.Times(lock);
  lock.State = c.Text("state");
  lock.LastUpdate = c.Int("last_update");
  return lock;
}

TicketKeyholder readKeyholder(Columns c) {
  TicketKeyholder k;
  k.ID = c.Text("id");
  c.Times(k);
  k.CellNo = c.Text("cell_no");
  k.Email = c.Text("email");
  k.EmployeeId = c.Text("employee_id");
  k.FirstName = c.Text("first_name");
  k.LastName = c.Text("last_name");
  k.GroupId = c.Int("group_id");
  k.Organization = c.OptText("organization");
  k.Tags = c.OptText("tags");
  return k;
}

LockTicket readLockTicket(Columns c) {
  LockTicket t;
  t.ID = c.Int("id");
  c.Times(t);
  t.TransactionId = c.Text("transaction_id");
  t.UserId = c.Text("user_id");
  t.TicketState = static_cast<int>(c.Int("ticket_state"));
  t.TicketId = c.Text("ticket_id");
  t.SecondaryId = c.OptText("secondary_id");
  t.Start = c.Int("start");
  t.End = c.Int("end");
  t.LastSyncTime = c.Int("last_sync_time");
  t.LockState = c.Text("lock_state");
  t.FlaggedUnsafe = c.Bool("flagged_unsafe");
  t.JobCard = c.OptText("job_card");
  t.SchedFieldA = c.OptText("sched_field_a");
  t.SchedFieldB = c.OptText("sched_field_b");
  t.OpenedOn = c.OptTime("opened_on");
  t.ClosedOn = c.OptTime("closed_on");
  t.Retry = static_cast<int>(c.Int("retry"));
  t.FailReason = c.OptText("fail_reason");
  t.LockId = c.Text("lock_id");
  t.KeyBoxNo = c.OptText("key_box_no");
  return t;
}

ScheduleOption readOption(Columns c) {
  ScheduleOption o;
  o.ID = c.Int("id");
  c.Times(o);
  o.GroupId = c.Int("group_id");
  o.Group = c.Text("group");
  o.OptionId = c.Int("option_id");
  o.Value = c.Text("value");
  o.TicketFieldName = c.Text("ticket_field_name");
  o.TicketID = c.Int("ticket_id");
  return o;
}

LastSync readLastSync(Columns c) {
  LastSync s;
  s.ID = c.Int("id");
  c.Times(s);
  s.LastCheckTime = c.Int("last_check_time");
  return s;
}

// The record `read` makes of the one row; the row's error, or its first failing column's.
template <class Read>
auto readOne(const base::Result<Row>& row, Read read) -> base::Result<decltype(read(
    std::declval<Columns>()))> {
  if (!row) return base::Fail(row.error());
  RowReader r(*row);
  auto record = read(Columns(*row, r));
  if (!r.Ok()) return base::Fail(r.Error());
  return record;
}

// The records `read` makes of the rows, in their order; the query's error, or the first
// failing column's.
template <class Read>
auto readAll(const base::Result<std::vector<Row>>& rows, Read read)
    -> base::Result<std::vector<decltype(read(std::declval<Columns>()))>> {
  if (!rows) return base::Fail(rows.error());
  std::vector<decltype(read(std::declval<Columns>()))> records;
  records.reserve(rows->size());
  for (const Row& row : *rows) {
    RowReader r(row);
    records.push_back(read(Columns(row, r)));
    if (!r.Ok()) return base::Fail(r.Error());
  }
  return records;
}

base::Status done(const base::Result<base::db::ExecResult>& result) {
  if (!result) return base::Fail(result.error());
  return base::Ok();
}

// The values of lock_ticket's own columns after `id`, in table order.
Params lockTicketValues(const LockTicket& t) {
  constexpr std::string_view lt = "lock_ticket";
  return {t.CreatedAt,
          t.UpdatedAt,
          t.DeletedAt,
          t.TransactionId,
          t.UserId,
          t.TicketState,
          t.TicketId,
          t.SecondaryId,
          t.Start,
          t.End,
          t.LastSyncTime,
          t.LockState,
          t.FlaggedUnsafe,
          t.JobCard,
          t.SchedFieldA,
          t.SchedFieldB,
          t.OpenedOn,
          t.ClosedOn,
          t.Retry,
          fitOpt(lt, "fail_reason", t.FailReason),
          t.LockId,
          fitOpt(lt, "key_box_no", t.KeyBoxNo)};
}

const std::string& lockTicketInsertSql() {
  static const std::string sql = [] {
    std::vector<std::string> names, marks;
    for (const ColumnDef& c : Table("lock_ticket").columns) {
      if (c.name == "id") continue;
      names.push_back(Quote(c.name));
      marks.emplace_back("?");
    }
    return fmt::format("INSERT INTO `lock_ticket` ({}) VALUES ({})", fmt::join(names, ", "),
                       fmt::join(marks, ", "));
  }();
  return sql;
}

// Every own column but id, created_at and deleted_at; the values come in table order after
// dropping those two from lockTicketValues.
const std::string& lockTicketUpdateSql() {
  static const std::string sql = [] {
    std::vector<std::string> sets;
    for (const ColumnDef& c : Table("lock_ticket").columns) {
      if (c.name == "id" || c.name == "created_at" || c.name == "deleted_at") continue;
      sets.push_back(fmt::format("{} = ?", Quote(c.name)));
    }
    return fmt::format("UPDATE `lock_ticket` SET {} WHERE `id` = ?", fmt::join(sets, ", "));
  }();
  return sql;
}

const std::string& pageSql(PageJoin join) {
  static const std::string lock_only = fmt::format(
      "SELECT {}, {} FROM `lock_ticket` "
      "LEFT JOIN `active_lock` ON `active_lock`.`lock_id` = `lock_ticket`.`lock_id` "
      "WHERE `lock_ticket`.`deleted_at` IS NULL ORDER BY `lock_ticket`.`id` LIMIT ? OFFSET ?",
      selectList("lock_ticket", ""), selectList("active_lock", kLockPrefix));
  static const std::string with_user = fmt::format(
      "SELECT {}, {}, {} FROM `lock_ticket` "
      "LEFT JOIN `active_lock` ON `active_lock`.`lock_id` = `lock_ticket`.`lock_id` "
      "LEFT JOIN `ticket_keyholder` ON `ticket_keyholder`.`id` = `lock_ticket`.`user_id` "
      "WHERE `lock_ticket`.`deleted_at` IS NULL ORDER BY `lock_ticket`.`id` LIMIT ? OFFSET ?",
      selectList("lock_ticket", ""), selectList("active_lock", kLockPrefix),
      selectList("ticket_keyholder", kUserPrefix));
  return join == PageJoin::kLock ? lock_only : with_user;
}

}  // namespace

std::optional<OverlongId> FindOverlongId(const LockTicket& ticket) {
  const std::pair<std::string_view, std::string_view> ids[] = {
      {"transaction_id", ticket.TransactionId},
      {"user_id", ticket.UserId},
      {"lock_id", ticket.LockId}};
  for (const auto& [column, value] : ids) {
    const size_t width = Table("lock_ticket").Column(column)->width;
    if (value.size() > width && charCount(value) > width) {
      return OverlongId{.column = column, .width = width};
    }
  }
  return std::nullopt;
}

base::TimePoint FromUnixSeconds(int64_t unix_seconds) {
  using std::chrono::seconds;
  constexpr int64_t kMax =
      std::chrono::duration_cast<seconds>(base::TimePoint::duration::max()).count();
  constexpr int64_t kMin =
      std::chrono::duration_cast<seconds>(base::TimePoint::duration::min()).count();
  return base::TimePoint(seconds(std::clamp(unix_seconds, kMin + 1, kMax - 1)));
}

// --- ticket_keyholder ---

base::Result<TicketKeyholder> Store::FindKeyholder(std::string_view id) {
  return readOne(
      db_.QueryRow(fmt::format("SELECT {} FROM `ticket_keyholder` WHERE `id` = ? LIMIT 1",
                               selectList("ticket_keyholder", "")),
                   {id}),
      readKeyholder);
}

base::Status Store::UpsertKeyholder(TicketKeyholder& k, base::TimePoint now) {
  stampNew(k, now);
  constexpr std::string_view kh = "ticket_keyholder";
  const Params params{k.ID,
                      k.CreatedAt,
                      k.UpdatedAt,
                      fit(kh, "cell_no", k.CellNo),
                      fit(kh, "email", k.Email),
                      fit(kh, "employee_id", k.EmployeeId),
                      fit(kh, "first_name", k.FirstName),
                      fit(kh, "last_name", k.LastName),
                      k.GroupId,
                      fitOpt(kh, "organization", k.Organization),
                      fitOpt(kh, "tags", k.Tags)};
  // An upsert that updates in place: REPLACE would delete the old row first, and the
  // cascade on lock_ticket.user_id would take every lock ticket of the keyholder with it.
  constexpr std::string_view kInsert =
      "INSERT INTO `ticket_keyholder` (`id`, `created_at`, `updated_at`, `cell_no`, `email`, "
      "`employee_id`, `first_name`, `last_name`, `group_id`, `organization`, `tags`) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ";
  constexpr std::string_view kMySql =
      "ON DUPLICATE KEY UPDATE `updated_at` = VALUES(`updated_at`), "
      "`cell_no` = VALUES(`cell_no`), `email` = VALUES(`email`), "
      "`employee_id` = VALUES(`employee_id`), `first_name` = VALUES(`first_name`), "
      "`last_name` = VALUES(`last_name`), `group_id` = VALUES(`group_id`), "
      "`organization` = VALUES(`organization`), `tags` = VALUES(`tags`)";
  constexpr std::string_view kSqlite =
      "ON CONFLICT(`id`) DO UPDATE SET `updated_at` = excluded.`updated_at`, "
      "`cell_no` = excluded.`cell_no`, `email` = excluded.`email`, "
      "`employee_id` = excluded.`employee_id`, `first_name` = excluded.`first_name`, "
      "`last_name` = excluded.`last_name`, `group_id` = excluded.`group_id`, "
      "`organization` = excluded.`organization`, `tags` = excluded.`tags`";
  const std::string sql =
      fmt::format("{}{}", kInsert, db_.engine() == Engine::kMySql ? kMySql : kSqlite);
  return done(db_.Exec(sql, params));
}

// --- active_lock ---

base::Result<ActiveLock> Store::FindActiveLock(std::string_view lock_id) {
  return readOne(
      db_.QueryRow(fmt::format("SELECT {} FROM `active_lock` WHERE `lock_id` = ? AND "
                               "`deleted_at` IS NULL LIMIT 1",
                               selectList("active_lock", "")),
                   {lock_id}),
      readLock);
}

base::Status Store::InsertActiveLock(ActiveLock& lock, base::TimePoint now) {
  stampNew(lock, now);
  return done(db_.Exec(
      "INSERT INTO `active_lock` (`lock_id`, `description`, `created_at`, `updated_at`, "
      "`deleted_at`, `state`, `last_update`) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {lock.LockId,
       fit("active_lock", "description", lock.Description), lock.CreatedAt, lock.UpdatedAt,
       lock.DeletedAt, lock.State, lock.LastUpdate}));
}

// --- lock_ticket ---

base::Result<LockTicket> Store::FindLockTicketUnscoped(std::string_view lock_id,
                                                       std::string_view transaction_id,
                                                       std::string_view user_id,
                                                       bool log_statement) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM `lock_ticket` WHERE `lock_id` = ? AND `transaction_id` = ? AND "
      "`user_id` = ? LIMIT 1",
      selectList("lock_ticket", ""));
  base::db::Database db = log_statement ? db_.Debug() : db_;
  return readOne(db.QueryRow(sql, {lock_id, transaction_id, user_id}), readLockTicket);
}

base::Status Store::SaveLockTicket(LockTicket& t, base::TimePoint now) {
  now = toMillis(now);
  t.UpdatedAt = now;
  if (t.ID == 0) {
    t.CreatedAt = now;
    auto inserted = db_.Exec(lockTicketInsertSql(), lockTicketValues(t));
    if (!inserted) return base::Fail(inserted.error());
    t.ID = inserted->last_insert_id;
    return base::Ok();
  }
  Params all = lockTicketValues(t);
  Params params;
  params.reserve(all.size());
  // Drop created_at (index 0) and deleted_at (index 2), as the SET list does.
  for (size_t i = 0; i < all.size(); ++i) {
    if (i != 0 && i != 2) params.push_back(std::move(all[i]));
  }
  params.emplace_back(t.ID);
  return done(db_.Exec(lockTicketUpdateSql(), params));
}

base::Status Store::setColumn(int64_t id, std::string_view sql, Value value,
                              base::TimePoint now) {
  return done(db_.Exec(sql, {std::move(value), toMillis(now), id}));
}

base::Status Store::SetTicketState(int64_t id, int state, base::TimePoint now) {
  return setColumn(id, "UPDATE `lock_ticket` SET `ticket_state` = ?, `updated_at` = ? WHERE `id` = ?",
                   state, now);
}

base::Status Store::SetRetry(int64_t id, int retry, base::TimePoint now) {
  return setColumn(id, "UPDATE `lock_ticket` SET `retry` = ?, `updated_at` = ? WHERE `id` = ?",
                   retry, now);
}

base::Status Store::SetFailReason(int64_t id, std::string_view reason, base::TimePoint now) {
  return setColumn(id,
                   "UPDATE `lock_ticket` SET `fail_reason` = ?, `updated_at` = ? WHERE `id` = ?",
                   fit("lock_ticket", "fail_reason", reason), now);
}

base::Status Store::SetFlaggedUnsafe(int64_t id, bool flagged, base::TimePoint now) {
  return setColumn(
      id, "UPDATE `lock_ticket` SET `flagged_unsafe` = ?, `updated_at` = ? WHERE `id` = ?",
      flagged, now);
}

base::Status Store::SoftDeleteLockTicket(int64_t id, base::TimePoint now) {
  return done(db_.Exec(
      "UPDATE `lock_ticket` SET `deleted_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL",
      {toMillis(now), id}));
}

base::Result<std::vector<LockTicket>> Store::LiveLockTicketPage(PageJoin join, int64_t offset,
                                                                int limit) {
  return readAll(db_.Query(pageSql(join), {int64_t{limit}, offset}), [join](Columns c) {
    LockTicket t = readLockTicket(c);
    if (Columns lock = c.Joined(kLockPrefix); lock.Present("lock_id")) t.Lock = readLock(lock);
    if (Columns user = c.Joined(kUserPrefix);
        join == PageJoin::kLockAndKeyholder && user.Present("id")) {
      t.User = readKeyholder(user);
    }
    return t;
  });
}

// --- schedule_option ---

base::Status Store::InsertScheduleOption(ScheduleOption& o, base::TimePoint now) {
  stampNew(o, now);
  constexpr std::string_view so = "schedule_option";
  auto inserted = db_.Exec(
      "INSERT INTO `schedule_option` (`created_at`, `updated_at`, `deleted_at`, `group_id`, "
      "`group`, `option_id`, `value`, `ticket_field_name`, `ticket_id`) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {o.CreatedAt, o.UpdatedAt, o.DeletedAt, o.GroupId, fit(so, "group", o.Group), o.OptionId,
       fit(so, "value", o.Value), fit(so, "ticket_field_name", o.TicketFieldName), o.TicketID});
  if (!inserted) return base::Fail(inserted.error());
  o.ID = inserted->last_insert_id;
  return base::Ok();
}

base::Result<std::vector<ScheduleOption>> Store::ScheduleOptionsOf(int64_t ticket_id) {
  return readAll(db_.Query(fmt::format("SELECT {} FROM `schedule_option` WHERE `ticket_id` = ? "
                                      "AND `deleted_at` IS NULL ORDER BY `id`",
                                      selectList("schedule_option", "")),
                          {ticket_id}),
                 readOption);
}

// --- last_sync ---

base::Result<LastSync> Store::FindLastSync(int64_t id) {
  return readOne(
      db_.QueryRow("SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `last_check_time` "
                   "FROM `last_sync` WHERE `id` = ? AND `deleted_at` IS NULL LIMIT 1",
                   {id}),
      readLastSync);
}

base::Status Store::CreateLastSync(LastSync& row, base::TimePoint now) {
  stampNew(row, now);
  return done(db_.Exec(
      "INSERT INTO `last_sync` (`id`, `created_at`, `updated_at`, `deleted_at`, "
      "`last_check_time`) VALUES (?, ?, ?, ?, ?)",
      {row.ID, row.CreatedAt, row.UpdatedAt, row.DeletedAt, row.LastCheckTime}));
}

base::Status Store::SaveLastSync(LastSync& row, base::TimePoint now) {
  row.UpdatedAt = toMillis(now);
  return done(db_.Exec(
      "UPDATE `last_sync` SET `updated_at` = ?, `last_check_time` = ? WHERE `id` = ?",
      {row.UpdatedAt, row.LastCheckTime, row.ID}));
}

}  // namespace quarn_ticketd::models
