/*
 * Connects to MySQL through the C client API. MakeMySqlConnector parses the connection string into
 * a Dsn and keeps it. Each Connect makes sure the library is set up, sets the time-outs, protocol,
 * character set and session init command, opens a handle and wraps it in a MySqlConnection. A
 * connection runs prepared statements from a per-connection cache, sends plain queries and pings.
 * After any failure it sorts the client error number into "lost", meaning the last call did not
 * complete, and "broken", meaning never reuse; callers read these through Lost, Broken and
 * LooksAlive.
 */
#include "base/db/mysql_connector.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "base/db/mysql_statement.h"
#include "base/db/statement_cache.h"

namespace base::db {
namespace {

// Sent as the client's init command, so it runs on every session this connector opens.
constexpr const char* kSessionSetup = "SET SESSION sql_mode = 'TRADITIONAL'";

// Errors after which the connection is gone; what was sent did not complete.
bool isLost(unsigned err_no) {
  // The three client codes mean the link itself dropped; the two server codes mean the server
  // ended the session. isBroken counts every one of them.
  switch (err_no) {
    case CR_SERVER_GONE_ERROR:   // 2006
    case CR_SERVER_LOST:         // 2013
    case CR_SERVER_LOST_EXTENDED:
    case ER_CONNECTION_KILLED:   // the server ended the connection, e.g. at shutdown
    case ER_SERVER_SHUTDOWN:
      return true;
    default:
      return false;
  }
}

// Client-side errors (2000-2999) leave the protocol state unknown: never reuse such a
// connection.
bool isBroken(unsigned err_no) { return isLost(err_no) || (err_no >= 2000 && err_no < 3000); }

// Rounds up because the client options take whole seconds. For example, 1500 ms gives 2, and a
// zero or negative duration gives 1, never 0.
unsigned wholeSeconds(Duration d) {
  const auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return s < 1 ? 1u : static_cast<unsigned>(s);
}

class MySqlConnection final : public Connection {
 public:
  // Takes ownership of the handle; the zone is passed to every statement run, for its time values.
  MySqlConnection(MYSQL* mysql, Zone zone) : mysql_(mysql), zone_(zone) {}
  ~MySqlConnection() override {
    // Cached statements are freed before the handle they were prepared on is closed.
    statements_.Clear();
    mysql_close(mysql_);
  }

  Status Run(std::string_view sql, const Params& params, size_t max_rows, Outcome& out) override {
    // Reset at the start of each call, so Lost speaks only of the latest call; broken_ is never
    // reset.
    lost_ = false;
    unsigned err_no = 0;
    // Keyed by the SQL text. Prepare runs only on a miss and reports the client error number
    // through err_no, so a failed prepare is classified like a failed run.
    auto stmt = statements_.Get(
        sql, [&](std::string_view text) { return MySqlStatement::Prepare(mysql_, text, err_no); });
    if (!stmt) return failed(stmt.error(), err_no);
    auto done = (**stmt)->Run(params, zone_, max_rows, out, err_no);
    if (!done) {
      // A statement whose connection failed under it is of no further use.
      if (isBroken(err_no)) statements_.Erase(sql);
      return failed(done.error(), err_no);
    }
    return Ok();
  }

  Status Simple(std::string_view sql) override {
    lost_ = false;
    // The length is passed explicitly, so `sql` need not be null-terminated.
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return clientFailure();
    // Any result set is read in full and freed, so the next command finds the connection in sync.
    if (MYSQL_RES* r = mysql_store_result(mysql_)) mysql_free_result(r);
    return Ok();
  }

  Status Ping() override {
    lost_ = false;
    // With reconnect off, a failed ping only reports the error; it does not reopen.
    if (mysql_ping(mysql_) != 0) return clientFailure();
    return Ok();
  }

  bool Broken() const override { return broken_; }
  bool Lost() const override { return lost_; }

  bool LooksAlive() override {
    // An idle connection has nothing to read; a readable socket means the server closed it
    // or sent an error (as at shutdown).
    pollfd p{.fd = static_cast<int>(mysql_get_socket(mysql_)), .events = POLLIN, .revents = 0};
    // A zero timeout makes poll return at once. Only 0, meaning nothing readable, counts as alive;
    // a broken mark, a negative socket or a poll error give false.
    return !broken_ && p.fd >= 0 && ::poll(&p, 1, 0) == 0;
  }

 private:
  std::unexpected<base::Error> failed(const base::Error& error, unsigned err_no) {
    // lost_ follows this error alone, while broken_ stays set once any broken error has happened.
    lost_ = isLost(err_no);
    if (isBroken(err_no)) broken_ = true;
    return base::Fail(error);
  }

  std::unexpected<base::Error> clientFailure() {
    // Error number and text are read straight from the handle after the failing call, before
    // another call replaces them.
    return failed(base::Error(mysql_error(mysql_)), mysql_errno(mysql_));
  }

  MYSQL* mysql_;
  Zone zone_;
  StatementCache<std::unique_ptr<MySqlStatement>> statements_;
  bool broken_ = false;
  bool lost_ = false;
};

class MySqlConnector final : public Connector {
 public:
  explicit MySqlConnector(Dsn dsn) : Connector(Engine::kMySql), dsn_(std::move(dsn)) {}

  Result<std::unique_ptr<Connection>> Connect() override {
    if (auto init = InitMySqlLibrary(); !init) return base::Fail(init.error());
    MYSQL* mysql = mysql_init(nullptr);
    // A null handle from mysql_init means the client could not allocate one.
    if (mysql == nullptr) return base::Fail(base::Error("MySQL client: out of memory"));
    const unsigned connect_timeout = wholeSeconds(dsn_.timeout);
    const unsigned read_timeout = wholeSeconds(dsn_.read_timeout);
    const unsigned write_timeout = wholeSeconds(dsn_.write_timeout);
    // The same zero value turns off both automatic reconnect and LOAD DATA LOCAL below.
    const my_bool off = 0;
    const unsigned protocol =
        dsn_.protocol == Dsn::Protocol::kUnix ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
    mysql_options(mysql, MYSQL_OPT_RECONNECT, &off);
    mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &off);
    mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, dsn_.charset.c_str());
    mysql_options(mysql, MYSQL_INIT_COMMAND, kSessionSetup);
    const bool unix_socket = dsn_.protocol == Dsn::Protocol::kUnix;
    // Over the socket the host is "localhost", with port 0 and the socket path; over TCP the host
    // and port are used with no socket. An empty database connects without selecting one.
    if (mysql_real_connect(mysql, unix_socket ? "localhost" : dsn_.host.c_str(),
                           dsn_.user.c_str(), dsn_.password.c_str(),
                           dsn_.database.empty() ? nullptr : dsn_.database.c_str(),
                           unix_socket ? 0 : dsn_.port,
                           unix_socket ? dsn_.socket.c_str() : nullptr, 0) == nullptr) {
      // The text is copied first, because mysql_close frees the handle that holds it.
      base::Error error(mysql_error(mysql));
      mysql_close(mysql);
      return base::Fail(std::move(error));
    }
    return std::unique_ptr<Connection>(std::make_unique<MySqlConnection>(mysql, dsn_.loc));
  }

 private:
  const Dsn dsn_;
};

}  // namespace

Status InitMySqlLibrary() {
  static std::once_flag once;
  static int status = 0;
  // call_once runs the library set-up at most once; the saved status makes every later call report
  // the same result.
  std::call_once(once, [] { status = mysql_library_init(0, nullptr, nullptr); });
  if (status != 0) return base::Fail(base::Error("MySQL client library could not be set up"));
  return Ok();
}

Result<std::unique_ptr<Connector>> MakeMySqlConnector(std::string_view dsn) {
  auto parsed = ParseDsn(dsn);
  // A malformed string fails here, with the parser's error and no connection attempted.
  if (!parsed) return base::Fail(parsed.error());
  return std::unique_ptr<Connector>(std::make_unique<MySqlConnector>(std::move(*parsed)));
}

}  // namespace base::db
