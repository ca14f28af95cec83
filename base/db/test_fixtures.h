#pragma once

// For this folder's tests only: a temporary folder, a free loopback port, and a fixture that
// runs one test on both engines, a fresh MariaDB database (tests/support) or a SQLite file in
// a fresh temporary folder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/db/database.h"
#include "tests/support/mysql_database.h"

namespace base::db {

// A loopback port nobody listened on a moment ago.
inline uint16_t UnusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A fresh temporary folder, removed with all it holds when this object goes. Path() is ""
// (with a test failure) when none could be made.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-db-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary folder";
      return;
    }
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class EngineTest : public ::testing::TestWithParam<Engine> {
 public:
  static std::string Name(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::kMySql ? "MySql" : "Sqlite";
  }

 protected:
  void SetUp() override {
    if (GetParam() == Engine::kMySql) {
      auto database = test_support::MySqlDatabase::Create();
      ASSERT_TRUE(database) << database.error().Text();
      mysql_.emplace(std::move(*database));
    } else {
      folder_.emplace();
      ASSERT_FALSE(folder_->Path().empty());
    }
    auto db = Open();
    ASSERT_TRUE(db) << db.error().Text();
    db_.emplace(std::move(*db));
  }

  void TearDown() override {
    db_.reset();
    mysql_.reset();  // after every connection is closed
    folder_.reset();
  }

  // Another handle on the test's database; `mysql_params` ("loc=UTC&...") go after the "?".
  Result<Database> Open(Options options = {}, std::string_view mysql_params = {}) {
    if (GetParam() == Engine::kMySql) {
      std::string dsn = mysql_->Dsn();
      if (!mysql_params.empty()) dsn += "?" + std::string(mysql_params);
      return OpenMySql(dsn, std::move(options));
    }
    return OpenSqlite(SqlitePath(), std::move(options));
  }

  std::string SqlitePath() const { return folder_->Path() + "/test.db"; }

  // The text for this test's engine.
  std::string_view Pick(std::string_view mysql, std::string_view sqlite) const {
    return GetParam() == Engine::kMySql ? mysql : sqlite;
  }

  Database& db() { return *db_; }

 private:
  std::optional<test_support::MySqlDatabase> mysql_;
  std::optional<TempFolder> folder_;
  std::optional<Database> db_;
};

#define QUARN_DB_ON_BOTH_ENGINES(suite)                                                      \
  INSTANTIATE_TEST_SUITE_P(Engines, suite,                                                  \
                           ::testing::Values(::base::db::Engine::kMySql,                    \
                                             ::base::db::Engine::kSqlite),                  \
                           ::base::db::EngineTest::Name)

}  // namespace base::db
