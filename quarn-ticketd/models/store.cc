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

// A column of a joined row: its name behind the join's prefix.
std::string col(std::string_view prefix, std::string_view name) {
  return fmt::format("{}{}", prefix, name);
}

// Whether a joined row is there: its key column is not NULL.
bool present(const Row& row, std::string_view prefix, std::string_view key) {
  auto null = row.IsNull(col(prefix, key));
  return null && !*null;
}

ActiveLock readLock(RowReader& r, std::string_view p = {}) {
  ActiveLock lock;
  lock.LockId = r.Text(col(p, "lock_id"));
  lock.Description = r.Text(col(p, "description"));
  lock.CreatedAt = r.Time(col(p, "created_at"));
  lock.UpdatedAt = r.Time(col(p, "updated_at"));
  lock.DeletedAt = r.OptTime(col(p, "deleted_at"));
  lock.State = r.Text(col(p, "state"));
  lock.LastUpdate = r.Int(col(p, "last_update"));
  return lock;
}

TicketKeyholder readKeyholder(RowReader& r, std::string_view p = {}) {
  TicketKeyholder k;
  k.ID = r.Text(col(p, "id"));
  k.CreatedAt = r.Time(col(p, "created_at"));
  k.UpdatedAt = r.Time(col(p, "updated_at"));
  k.CellNo = r.Text(col(p, "cell_no"));
  k.Email = r.Text(col(p, "email"));
  k.EmployeeId = r.Text(col(p, "employee_id"));
  k.FirstName = r.Text(col(p, "first_name"));
  k.LastName = r.Text(col(p, "last_name"));
  k.GroupId = r.Int(col(p, "group_id"));
  k.Organization = r.OptText(col(p, "organization"));
  k.Tags = r.OptText(col(p, "tags"));
  return k;
}

LockTicket readLockTicket(RowReader& r) {
  LockTicket t;
  t.ID = r.Int("id");
  t.CreatedAt = r.Time("created_at");
  t.UpdatedAt = r.Time("updated_at");
  t.DeletedAt = r.OptTime("deleted_at");
  t.TransactionId = r.Text("transaction_id");
  t.UserId = r.Text("user_id");
  t.TicketState = static_cast<int>(r.Int("ticket_state"));
  t.TicketId = r.Text("ticket_id");
  t.SecondaryId = r.OptText("secondary_id");
  t.Start = r.Int("start");
  t.End = r.Int("end");
  t.LastSyncTime = r.Int("last_sync_time");
  t.LockState = r.Text("lock_state");
  t.FlaggedUnsafe = r.Bool("flagged_unsafe");
  t.JobCard = r.OptText("job_card");
  t.SchedFieldA = r.OptText("sched_field_a");
  t.SchedFieldB = r.OptText("sched_field_b");
  t.OpenedOn = r.OptTime("opened_on");
  t.ClosedOn = r.OptTime("closed_on");
  t.Retry = static_cast<int>(r.Int("retry"));
  t.FailReason = r.OptText("fail_reason");
  t.LockId = r.Text("lock_id");
  t.KeyBoxNo = r.OptText("key_box_no");
  return t;
}

ScheduleOption readOption(RowReader& r) {
  ScheduleOption o;
  o.ID = r.Int("id");
  o.CreatedAt = r.Time("created_at");
  o.UpdatedAt = r.Time("updated_at");
  o.DeletedAt = r.OptTime("deleted_at");
  o.GroupId = r.Int("group_id");
  o.Group = r.Text("group");
  o.OptionId = r.Int("option_id");
  o.Value = r.Text("value");
  o.TicketFieldName = r.Text("ticket_field_name");
  o.TicketID = r.Int("ticket_id");
  return o;
}

template <class T, class Read>
base::Result<T> readOne(base::Result<Row> row, Read read) {
  if (!row) return base::Fail(row.error());
  RowReader r(*row);
  T value = read(r);
  if (!r.Ok()) return base::Fail(r.Error());
  return value;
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
  return readOne<TicketKeyholder>(
      db_.QueryRow(fmt::format("SELECT {} FROM `ticket_keyholder` WHERE `id` = ? LIMIT 1",
                               selectList("ticket_keyholder", "")),
                   {id}),
      [](RowReader& r) { return readKeyholder(r); });
}

base::Status Store::UpsertKeyholder(TicketKeyholder& k, base::TimePoint now) {
  now = toMillis(now);
  k.CreatedAt = now;
  k.UpdatedAt = now;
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
  return readOne<ActiveLock>(
      db_.QueryRow(fmt::format("SELECT {} FROM `active_lock` WHERE `lock_id` = ? AND "
                               "`deleted_at` IS NULL LIMIT 1",
                               selectList("active_lock", "")),
                   {lock_id}),
      [](RowReader& r) { return readLock(r); });
}

base::Status Store::InsertActiveLock(ActiveLock& lock, base::TimePoint now) {
  now = toMillis(now);
  lock.CreatedAt = now;
  lock.UpdatedAt = now;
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
  return readOne<LockTicket>(db.QueryRow(sql, {lock_id, transaction_id, user_id}),
                             readLockTicket);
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
  auto rows = db_.Query(pageSql(join), {int64_t{limit}, offset});
  if (!rows) return base::Fail(rows.error());
  std::vector<LockTicket> page;
  page.reserve(rows->size());
  for (const Row& row : *rows) {
    RowReader r(row);
    LockTicket t = readLockTicket(r);
    if (present(row, kLockPrefix, "lock_id")) t.Lock = readLock(r, kLockPrefix);
    if (join == PageJoin::kLockAndKeyholder && present(row, kUserPrefix, "id")) {
      t.User = readKeyholder(r, kUserPrefix);
    }
    if (!r.Ok()) return base::Fail(r.Error());
    page.push_back(std::move(t));
  }
  return page;
}

// --- schedule_option ---

base::Status Store::InsertScheduleOption(ScheduleOption& o, base::TimePoint now) {
  now = toMillis(now);
  o.CreatedAt = now;
  o.UpdatedAt = now;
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
  auto rows = db_.Query(fmt::format("SELECT {} FROM `schedule_option` WHERE `ticket_id` = ? AND "
                                    "`deleted_at` IS NULL ORDER BY `id`",
                                    selectList("schedule_option", "")),
                        {ticket_id});
  if (!rows) return base::Fail(rows.error());
  std::vector<ScheduleOption> options;
  for (const Row& row : *rows) {
    RowReader r(row);
    options.push_back(readOption(r));
    if (!r.Ok()) return base::Fail(r.Error());
  }
  return options;
}

// --- last_sync ---

base::Result<LastSync> Store::FindLastSync(int64_t id) {
  return readOne<LastSync>(
      db_.QueryRow("SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `last_check_time` "
                   "FROM `last_sync` WHERE `id` = ? AND `deleted_at` IS NULL LIMIT 1",
                   {id}),
      [](RowReader& r) {
        LastSync s;
        s.ID = r.Int("id");
        s.CreatedAt = r.Time("created_at");
        s.UpdatedAt = r.Time("updated_at");
        s.DeletedAt = r.OptTime("deleted_at");
        s.LastCheckTime = r.Int("last_check_time");
        return s;
      });
}

base::Status Store::CreateLastSync(LastSync& row, base::TimePoint now) {
  now = toMillis(now);
  row.CreatedAt = now;
  row.UpdatedAt = now;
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
