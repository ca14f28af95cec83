// The database server killed and started again under a running pool: statements fail with
// error values while it is down, and succeed again once it is back, without a new handle.
//
// The test runs a MariaDB server of its own (mariadbd in a temporary folder, on a free
// loopback port), as killing the shared test server would break every other test.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/db/database.h"
#include "base/db/test_fixtures.h"
#include "tests/support/mysql_database.h"

namespace base::db {
namespace {

using namespace std::chrono_literals;

std::string findProgram(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
    std::string path = std::string(dir) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// The end of a log file, for failure messages: the folder is gone after the test.
std::string tailOf(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Runs `args` with its output to `log`; the child's pid, or -1.
pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setpgid(0, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// A MariaDB server of this test's own, with one account.
class OwnServer {
 public:
  ~OwnServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Makes the data folder; fails the test when the server programs are missing.
  void Install() {
    mariadbd_ = findProgram("mariadbd");
    const std::string install = findProgram("mariadb-install-db");
    ASSERT_FALSE(mariadbd_.empty() || install.empty())
        << "MariaDB server programs (mariadbd, mariadb-install-db) not found; scripts/setup "
           "installs them";
    dir_ = folder_.Path();
    ASSERT_FALSE(dir_.empty());
    server_ = {.host = "127.0.0.1", .port = UnusedLoopbackPort(), .socket = dir_ + "/mysqld.sock",
               .user = "quarn_restart", .password = test_support::UniqueName("pw")};
    std::ofstream(dir_ + "/init.sql")
        << "CREATE USER IF NOT EXISTS '" << server_.user << "'@'127.0.0.1' IDENTIFIED BY '"
        << server_.password << "';\nGRANT ALL PRIVILEGES ON *.* TO '" << server_.user
        << "'@'127.0.0.1';\n";
    std::vector<std::string> args = {install};
    for (const std::string& a : commonArgs()) args.push_back(a);
    args.push_back("--skip-test-db");
    args.push_back("--auth-root-authentication-method=socket");
    const pid_t pid = spawn(args, dir_ + "/install.log");
    int status = 0;
    ASSERT_GT(pid, 0);
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "mariadb-install-db failed:\n" << tailOf(dir_ + "/install.log");
  }

  // Starts the server and waits (at most 60 s) until it takes connections.
  void Start() {
    std::vector<std::string> args = {mariadbd_};
    for (const std::string& a : commonArgs()) args.push_back(a);
    for (std::string a : {"--bind-address=127.0.0.1", "--skip-name-resolve"}) args.push_back(a);
    args.push_back(fmt::format("--port={}", server_.port));
    args.push_back("--socket=" + server_.socket);
    args.push_back("--pid-file=" + dir_ + "/mariadbd.pid");
    args.push_back("--log-error=" + dir_ + "/mariadbd.log");
    args.push_back("--init-file=" + dir_ + "/init.sql");
    pid_ = spawn(args, dir_ + "/mariadbd.out");
    ASSERT_GT(pid_, 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        FAIL() << "mariadbd exited during start-up:\n" << tailOf(dir_ + "/mariadbd.log");
      }
      if (test_support::ConnectMySql(server_)) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "mariadbd did not come up within 60 s:\n" << tailOf(dir_ + "/mariadbd.log");
  }

  // Ends the server at once, as a crash would.
  void Kill() {
    ASSERT_GT(pid_, 0);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string Dsn(std::string_view database) const {
    return fmt::format("{}:{}@tcp(127.0.0.1:{})/{}?timeout=2s", server_.user, server_.password,
                       server_.port, database);
  }

 private:
  std::vector<std::string> commonArgs() const {
    std::vector<std::string> args = {"--no-defaults", "--datadir=" + dir_ + "/data",
                                     "--tmpdir=" + dir_, "--innodb-buffer-pool-size=32M"};
    if (::geteuid() == 0) args.push_back("--user=root");
    return args;
  }

  TempFolder folder_;
  std::string mariadbd_;
  std::string dir_;
  test_support::MySqlServer server_;
  pid_t pid_ = -1;
};

TEST(ServerRestart, StatementsSucceedAgainAfterTheServerIsBack) {
  OwnServer server;
  ASSERT_NO_FATAL_FAILURE(server.Install());
  ASSERT_NO_FATAL_FAILURE(server.Start());
  {
    auto setup = OpenMySql(server.Dsn(""));
    ASSERT_TRUE(setup) << setup.error().Text();
    ASSERT_TRUE(setup->Exec("CREATE DATABASE restart_test"));
    ASSERT_TRUE(setup->Exec("CREATE TABLE restart_test.t (id BIGINT PRIMARY KEY)"));
  }
  Options options;
  options.pool = {.max_open = 4, .max_idle = 4};
  auto db = OpenMySql(server.Dsn("restart_test"), options);
  ASSERT_TRUE(db) << db.error().Text();

  // Two writers run through the kill and the restart; each records the ids it was told
  // were stored.
  std::atomic<bool> stop{false};
  std::atomic<int64_t> next_id{1};
  std::atomic<int> failures{0};
  std::mutex mu;
  std::set<int64_t> stored;
  std::vector<std::string> errors;
  auto writer = [&] {
    while (!stop) {
      const int64_t id = next_id++;
      auto r = db->Exec("INSERT INTO t (id) VALUES (?)", {id});
      {
        std::lock_guard lock(mu);
        if (r) {
          stored.insert(id);
          continue;
        }
        if (errors.size() < 5) errors.push_back(r.error().Text());
      }
      ++failures;
      std::this_thread::sleep_for(20ms);
    }
  };
  auto storedCount = [&] {
    std::lock_guard lock(mu);
    return stored.size();
  };
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i) writers.emplace_back(writer);
  auto waitFor = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return done();
  };

  EXPECT_TRUE(waitFor([&] { return storedCount() >= 50; }));
  server.Kill();
  EXPECT_TRUE(waitFor([&] { return failures >= 4; })) << "statements kept succeeding while down";
  const size_t before_restart = storedCount();
  server.Start();
  EXPECT_TRUE(waitFor([&] { return storedCount() >= before_restart + 50; }))
      << "statements did not succeed again after the restart";
  stop = true;
  for (auto& w : writers) w.join();

  ASSERT_FALSE(errors.empty());
  for (const std::string& e : errors) std::cout << "while down: " << e << "\n";
  // Every row a writer was told was stored is there.
  auto rows = db->Query("SELECT id FROM t");
  ASSERT_TRUE(rows) << rows.error().Text();
  std::set<int64_t> present;
  for (const Row& row : *rows) present.insert(row.Int("id").value());
  for (int64_t id : stored) EXPECT_TRUE(present.contains(id)) << "row " << id << " was lost";
}

}  // namespace
}  // namespace base::db
