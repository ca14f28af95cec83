#include "quarn-ticketd/models/store_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/log.h"
#include "quarn-ticketd/models/database_handle.h"

namespace quarn_ticketd::models {
namespace {

class SqliteGuard final : public StoreGuard {
 public:
  SqliteGuard(int fd, dev_t device, ino_t inode) : fd_(fd), device_(device), inode_(inode) {}
  ~SqliteGuard() override { ::close(fd_); }

  base::Status Check() override {
    struct stat now{};
    if (::stat(std::string(kSqliteFile).c_str(), &now) != 0) {
      if (errno == ENOENT) return base::Fail(base::Errorf("{} was removed", kSqliteFile));
      return base::Fail(base::Errorf("{}: {}", kSqliteFile, std::strerror(errno)));
    }
    if (now.st_dev != device_ || now.st_ino != inode_) {
      return base::Fail(base::Errorf("{} was replaced by another file", kSqliteFile));
    }
    return base::Ok();
  }

 private:
  const int fd_;
  const dev_t device_;
  const ino_t inode_;
};

base::Result<std::unique_ptr<StoreGuard>> takeSqlite() {
  const std::string path(kSqliteFile);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(errno)));
  struct stat held{};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return base::Fail(fmt::format("{} is in use by another quarn-ticketd", path),
                        ErrStoreTaken);
    }
    return base::Fail(base::Errorf("lock {}: {}", path, std::strerror(error)));
  }
  return std::unique_ptr<StoreGuard>(std::make_unique<SqliteGuard>(fd, held.st_dev, held.st_ino));
}

constexpr std::string_view kLockName = "CONCAT('quarn_ticketd.', DATABASE())";
constexpr int kRetakeWaitSeconds = 10;

// The named lock on a transaction of its own, waiting up to `waitSeconds` for it;
// ErrStoreTaken when another connection has it.
base::Result<base::db::Transaction> takeNamedLock(base::db::Database& db, int waitSeconds) {
  auto pinned = db.Begin();
  if (!pinned) return base::Fail(pinned.error());
  auto got = pinned->QueryRow(fmt::format("SELECT GET_LOCK({}, ?) AS got", kLockName),
                              {int64_t{waitSeconds}});
  if (!got) return base::Fail("take the database's lock", got.error());
  auto value = got->Int("got");
  if (!value) return base::Fail("take the database's lock", value.error());
  if (*value != 1) {
    auto name = pinned->QueryRow("SELECT DATABASE() AS name");
    const std::string database = name && name->Text("name") ? *name->Text("name") : "";
    return base::Fail(fmt::format("the database {} is in use by another quarn-ticketd", database),
                      ErrStoreTaken);
  }
  return std::move(*pinned);
}

class MySqlGuard final : public StoreGuard {
 public:
  MySqlGuard(base::db::Database db, base::db::Transaction pinned)
      : db_(std::move(db)), pinned_(std::move(pinned)) {}
  // A named lock belongs to the connection, which goes back to the pool: let it go first.
  ~MySqlGuard() override {
    if (pinned_) (void)pinned_->QueryRow(fmt::format("SELECT RELEASE_LOCK({}) AS done", kLockName));
  }

  base::Status Check() override {
    auto mine = pinned_->QueryRow(
        fmt::format("SELECT IS_USED_LOCK({}) = CONNECTION_ID() AS mine", kLockName));
    if (mine && mine->Int("mine").value_or(0) == 1) return base::Ok();
    // The connection was lost, or the lock is someone else's. The server lets a lost
    // connection's lock go once it has ended that connection, which may take a moment.
    pinned_.reset();
    auto again = takeNamedLock(db_, kRetakeWaitSeconds);
    if (!again) return base::Fail(again.error());
    base::log::Logger().Warn("Took the database's lock again after its connection was lost");
    pinned_.emplace(std::move(*again));
    return base::Ok();
  }

 private:
  base::db::Database db_;
  std::optional<base::db::Transaction> pinned_;
};

}  // namespace

base::Result<std::unique_ptr<StoreGuard>> StoreGuard::Take(base::db::Database& db) {
  if (db.engine() != base::db::Engine::kMySql) return takeSqlite();
  auto pinned = takeNamedLock(db, 0);
  if (!pinned) return base::Fail(pinned.error());
  return std::unique_ptr<StoreGuard>(std::make_unique<MySqlGuard>(db, std::move(*pinned)));
}

}  // namespace quarn_ticketd::models
