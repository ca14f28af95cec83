/*
 * Keeps one process-wide pooled database handle together with a sticky error, both guarded by one
 * mutex. Query methods copy the pair under the lock through snapshot and then run on the copied
 * pool outside the lock. badState and setup swap the pair and shrink the displaced pool to zero
 * limits after releasing the lock. Run loops on a stop-aware wait, calling setup while an error is
 * set and pinging otherwise.
 */
#include "vellord/storage/db_wrapper.h"

#include <utility>

#include "base/db/dsn.h"
#include "base/log.h"
#include "base/stdout_lines.h"
#include "vellord/storage/database_url.h"

namespace vellord::storage {
namespace {

const base::log::Logger& storageLog() {
  static const base::log::Logger logger = base::log::Module("storage");
  return logger;
}

// Clamps a configured count into int range for SetLimits: zero or negative gives 0, and 5'000'000,
// for example, becomes 1'000'000.
int limit(int64_t value) {
  if (value <= 0) return 0;
  return value > 1'000'000 ? 1'000'000 : static_cast<int>(value);
}

}  // namespace

DBWrapper::DBWrapper() : err_(base::Error("not initialized")) {}

DBWrapper::Snapshot DBWrapper::snapshot() {
  std::lock_guard lock(mu_);
  return Snapshot{handle_, err_};
}

// The sticky error is checked first. The handle is moved out of the snapshot's own copy, so
// handle_ stays in place for other callers.
base::Result<base::db::Database> DBWrapper::usable() {
  Snapshot s = snapshot();
  if (s.error) return base::Fail(*s.error);
  if (!s.handle) return base::Fail(base::Error("not initialized"));
  return std::move(*s.handle);
}

base::Result<base::db::Row> DBWrapper::Get(std::string_view sql, const base::db::Params& params) {
  auto handle = usable();
  if (!handle) return base::Fail(handle.error());
  return handle->QueryRow(sql, params);
}

base::Result<base::db::Rows> DBWrapper::Select(std::string_view sql,
                                               const base::db::Params& params) {
  auto handle = usable();
  if (!handle) return base::Fail(handle.error());
  return handle->Query(sql, params);
}

base::Result<base::db::ExecResult> DBWrapper::Exec(std::string_view sql,
                                                   const base::db::Params& params) {
  auto handle = usable();
  if (!handle) return base::Fail(handle.error());
  return handle->Exec(sql, params);
}

base::Result<base::db::Rows> DBWrapper::Query(std::string_view sql,
                                              const base::db::Params& params) {
  return Select(sql, params);
}

base::Result<base::db::Rows> DBWrapper::Queryx(std::string_view sql,
                                               const base::db::Params& params) {
  return Select(sql, params);
}

PendingRow DBWrapper::QueryRowx(std::string_view sql, const base::db::Params& params) {
  return PendingRow(Get(sql, params));
}

base::Result<base::db::Transaction> DBWrapper::Begin() {
  auto handle = usable();
  if (!handle) return base::Fail(handle.error());
  return handle->Begin();
}

base::Status DBWrapper::Ping() {
  auto handle = usable();
  if (!handle) return base::Fail(handle.error());
  return handle->Ping();
}

std::optional<base::Error> DBWrapper::StickyError() { return snapshot().error; }

std::optional<base::db::PoolStats> DBWrapper::Stats() {
  Snapshot s = snapshot();
  if (!s.handle) return std::nullopt;
  return s.handle->Stats();
}

// The old handle is moved out under the lock but shrunk only after the lock is released. SetLimits
// therefore never runs while mu_ is held, and queries that already hold a copy of that pool can
// finish.
void DBWrapper::badState(base::Error error) {
  std::optional<base::db::Database> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(handle_);
    err_ = std::move(error);
  }
  // Its idle connections close now, its busy ones as the queries on them return them.
  if (dropped) dropped->SetLimits(0, 0);
}

// ParseDsn here only feeds the warnings about ignored keys. A parse failure is left for OpenMySql
// to report, and that result decides whether setup fails.
base::Status DBWrapper::setup(const config::Configuration& cfg) {
  const std::string url = WithParseTime(cfg.QuarnDatabaseUrl);
  storageLog().Debug("Connect to {}", base::db::RedactDsn(url));
  auto dsn = base::db::ParseDsn(url);
  if (dsn) {
    for (const std::string& key : dsn->ignored) {
      storageLog().Warn("Ignoring the connection string parameter {}", key);
    }
  }
  auto opened = base::db::OpenMySql(url);
  if (!opened) {
    base::Error failed = base::Error::Wrap("db setup failed", opened.error());
    badState(failed);
    return base::Fail(failed);
  }
  opened->SetLimits(limit(cfg.QuarnDatabaseMax), limit(cfg.QuarnServiceIdle));
  std::optional<base::db::Database> replaced;
  {
    std::lock_guard lock(mu_);
    // Installing the new pool and clearing the error happen in one locked step, so no snapshot
    // sees the new handle alongside the old error.
    replaced = std::exchange(handle_, std::move(*opened));
    err_.reset();
  }
  if (replaced) replaced->SetLimits(0, 0);
  storageLog().Debug("Database connection setup successfully");
  return base::Ok();
}

// The do-while makes the first pass run at once. A failed setup waits setupBackOff before the
// regular pass wait, and a stop seen during that back-off leaves the loop. With goodPingsPerRecord
// 10, the 10th, 20th and 30th good pings each log once; the count is not reset by a failed ping.
void DBWrapper::Run(const config::Configuration& cfg, SupervisorTimings timings) {
  int goodPings = 0;
  do {
    Snapshot s = snapshot();
    if (s.error) {
      if (auto set = setup(cfg); !set) {
        base::Print("Db error {}", set.error());
        if (!stop_.Wait(timings.setupBackOff)) break;
      }
    } else if (s.handle) {
      if (auto ping = s.handle->Ping(); !ping) {
        badState(ping.error());
      } else if (++goodPings % timings.goodPingsPerRecord == 0) {
        storageLog().Debug("Connection still good");
      }
    }
  } while (stop_.Wait(timings.pass));
}

// Allocated once and never deleted, so the wrapper stays reachable during static destruction.
DBWrapper& db() {
  static DBWrapper* wrapper = new DBWrapper();
  return *wrapper;
}

void Init() {
  db().badState(base::Error("not initialized"));
}

}  // namespace vellord::storage
