#include "base/db/sqlite_connector.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/db/datetime.h"
#include "base/db/statement_cache.h"

namespace base::db {
namespace {

constexpr int kBusyTimeoutMs = 10000;

struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// A compiled statement with the column names of its result. SQLite compiles a statement
// again by itself when the schema changes (a column added to a table read with "SELECT *"),
// and only then can the names change: they are read again when its count of recompilations
// has moved.
struct Compiled {
  StmtPtr stmt;
  std::shared_ptr<const Columns> columns;
  int compilations = 0;
  bool readonly = false;  // changes nothing: no count of rows changed to read
  size_t text_bytes = 0;  // of the last row read: the room the next one is given at first
};

// Errors after which the connection itself is suspect.
bool isBroken(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ||
         primary == SQLITE_CANTOPEN || primary == SQLITE_NOMEM;
}

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(sqlite3* db, Zone zone) : db_(db), zone_(zone) {}
  ~SqliteConnection() override {
    statements_.Clear();
    sqlite3_close_v2(db_);
  }

  Status Run(std::string_view sql, const Params& params, size_t max_rows, Outcome& out) override {
    auto compiled = statements_.Get(sql, [this](std::string_view text) { return compile(text); });
    if (!compiled) return base::Fail(compiled.error());
    sqlite3_stmt* stmt = (*compiled)->stmt.get();
    // Resetting releases the statement's locks, whatever the outcome. Its bindings are kept:
    // every run binds all of them again before the statement steps.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() { sqlite3_reset(s); }
    } reset{stmt};

    const int wanted = sqlite3_bind_parameter_count(stmt);
    if (wanted != static_cast<int>(params.size())) {
      return base::Fail(WrongValueCount(static_cast<size_t>(wanted), params.size()));
    }
    for (size_t i = 0; i < params.size(); ++i) {
      if (bind(stmt, static_cast<int>(i) + 1, params[i]) != SQLITE_OK) return failure();
    }
    const std::shared_ptr<const Columns>* columns = nullptr;  // looked up at the first row
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return failure(rc);
      if (max_rows == 0) continue;  // Exec: run to the end, keep nothing
      if (columns == nullptr) columns = &columnsOf(**compiled);
      readRow(stmt, *columns, (*compiled)->text_bytes, out.Next());
      if (out.Kept() >= max_rows) break;
    }
    if (!(*compiled)->readonly) {
      out.exec.rows_affected = sqlite3_changes64(db_);
      out.exec.last_insert_id = sqlite3_last_insert_rowid(db_);
    }
    return Ok();
  }

  Status Simple(std::string_view sql) override {
    const std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return base::Fail(failure(rc).error());
    return Ok();
  }

  Status Ping() override { return Simple("SELECT 1"); }
  bool Broken() const override { return broken_; }
  bool Lost() const override { return false; }
  bool LooksAlive() override { return !broken_; }

 private:
  Result<Compiled> compile(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    if (rc != SQLITE_OK) return base::Fail(failure(rc).error());
    if (raw == nullptr) return base::Fail(base::Error("empty statement"));
    return Compiled{StmtPtr(raw), nullptr, 0, sqlite3_stmt_readonly(raw) != 0, 0};
  }

  int bind(sqlite3_stmt* stmt, int i, const Value& value) {
    return std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, NullValue>) {
            return sqlite3_bind_null(stmt, i);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(stmt, i, v);
          } else if constexpr (std::is_same_v<T, bool>) {
            return sqlite3_bind_int64(stmt, i, v ? 1 : 0);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, i, v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return sqlite3_bind_text64(stmt, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
          } else if constexpr (std::is_same_v<T, Bytes>) {
            // A zero-length blob, not NULL, for an empty byte string.
            if (v.data.empty()) return sqlite3_bind_zeroblob(stmt, i, 0);
            return sqlite3_bind_blob64(stmt, i, v.data.data(), v.data.size(), SQLITE_STATIC);
          } else {
            return bindTime(stmt, i, v);
          }
        },
        value.get());
  }

  int bindTime(sqlite3_stmt* stmt, int i, TimePoint t) {
    const std::string text = FormatDatetime(t, zone_);
    return sqlite3_bind_text64(stmt, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }

  const std::shared_ptr<const Columns>& columnsOf(Compiled& c) {
    sqlite3_stmt* stmt = c.stmt.get();
    const int compilations = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (c.columns && c.compilations == compilations) return c.columns;
    std::vector<std::string> names;
    const int n = sqlite3_column_count(stmt);
    names.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) names.emplace_back(sqlite3_column_name(stmt, i));
    c.columns = std::make_shared<const Columns>(std::move(names), zone_);
    c.compilations = compilations;
    return c.columns;
  }

  // The bytes of a text or blob value that start at `p`, which SQLite gives as null for none.
  static std::string_view bytesAt(sqlite3_value* v, const void* p) {
    if (p == nullptr) return {};
    return {static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v))};
  }

  // The current row of `stmt` into `into`, its texts and blobs in one piece with the row,
  // room for them made as for the statement's last row. Each column is read through its
  // value object: one call into the statement per column instead of two or three. The
  // connection has no mutex (NOMUTEX) and one thread at a time, where SQLite makes no
  // difference between the protected and the unprotected value objects sqlite3_value_* read.
  static void readRow(sqlite3_stmt* stmt, const std::shared_ptr<const Columns>& columns,
                      size_t& text_bytes, Row& into) {
    const int n = static_cast<int>(columns->size());
    RowBuilder b(into, columns, text_bytes);
    for (int i = 0; i < n; ++i) {
      sqlite3_value* v = sqlite3_column_value(stmt, i);
      switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: b.Int(sqlite3_value_int64(v)); break;
        case SQLITE_FLOAT: b.Double(sqlite3_value_double(v)); break;
        case SQLITE_TEXT:
          // The text first, then its length in that encoding, as SQLite asks.
          b.Text(bytesAt(v, sqlite3_value_text(v)));
          break;
        case SQLITE_BLOB: b.Text(bytesAt(v, sqlite3_value_blob(v))); break;
        default: b.Null();
      }
    }
    text_bytes = b.TextBytes();
    b.Finish();
  }

  [[gnu::cold, gnu::noinline]] std::unexpected<base::Error> failure(int code = SQLITE_ERROR) {
    if (isBroken(code)) broken_ = true;
    return base::Fail(base::Error(sqlite3_errmsg(db_)));
  }

  sqlite3* db_;
  Zone zone_;
  StatementCache<Compiled> statements_;
  bool broken_ = false;
};

// Made by us with mode 0600 before SQLite opens it, as SQLite itself would create it with
// the process umask (0644 as a rule) and the journal files copy the main file's mode.
Status createPrivate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return Ok();
  }
  if (errno == EEXIST) return Ok();
  return base::Fail(base::Errorf("unable to open database file {}: {}", path, std::strerror(errno)));
}

class SqliteConnector final : public Connector {
 public:
  SqliteConnector(std::string path, Zone zone)
      : Connector(Engine::kSqlite, /*free_alive_check=*/true),
        path_(std::move(path)),
        zone_(zone) {}

  Result<std::unique_ptr<Connection>> Connect() override {
    if (auto made = createPrivate(path_); !made) return base::Fail(made.error());
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path_.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      base::Error error(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      sqlite3_close_v2(db);
      return base::Fail(std::move(error));
    }
    // SQLite falls back to reading alone, without a word, when the file cannot be written; a
    // program that writes would then find out at its first write, after it had acted.
    if (sqlite3_db_readonly(db, "main") == 1) {
      sqlite3_close_v2(db);
      return base::Fail(ErrReadOnly);
    }
    auto connection = std::make_unique<SqliteConnection>(db, zone_);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    for (const char* setup : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON"}) {
      if (auto s = connection->Simple(setup); !s) return base::Fail(s.error());
    }
    return std::unique_ptr<Connection>(std::move(connection));
  }

 private:
  const std::string path_;
  const Zone zone_;
};

}  // namespace

Result<std::unique_ptr<Connector>> MakeSqliteConnector(std::string_view path, Zone zone) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) {
    return base::Fail(base::Error("SQLite: the database must be a file path"));
  }
  return std::unique_ptr<Connector>(std::make_unique<SqliteConnector>(std::string(path), zone));
}

}  // namespace base::db
