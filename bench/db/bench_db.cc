// Single-row inserts and primary-key selects through base/db against the same statements
// through the bare C APIs (MariaDB Connector/C prepared statements, SQLite's own), in one
// run; prints the layer's cost as a ratio to the bare API for each of the four.
//
//   scripts/test-servers run build/bench/bench_db
//
// Without flags it runs nine rounds, each pair's bare and layer side one right after the
// other, and prints the median ratio of the rounds; with --benchmark_* flags (or
// --iterations) it runs once as they say and prints that run's ratios.
//
// --iterations=N runs each benchmark exactly N times instead of for a minimum time, so that
// an instruction count divides into a steady cost per statement even on a loaded machine:
//
//   valgrind --tool=callgrind --toggle-collect='*layerSelect*' build/bench/bench_db
//       --benchmark_filter=sqlite --iterations=20000
//
// (then '*bareSqliteSelect*', '*layerInsert*', '*bareSqliteInsert*'), Ir divided by N.
//
// Both sides do the same work for a statement: it is prepared once and kept, every value is
// bound on each run (so neither clears its bindings), a row is read into a record by value
// (NULL-aware), an insert reads the rows changed and the last id.

#include <mysql.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/db/database.h"
#include "bench/paired_rounds.h"
#include "tests/support/mysql_database.h"

namespace {

using base::db::Database;

constexpr int64_t kRows = 1000;  // rows the selects pick from
// The inserts go to a table of their own, in a SQLite file of its own: the selects then read
// the same rows in the same state however many inserts ran before them, in whatever order
// the repetitions come (a growing write-ahead log slows every read of its file).
const char* kInsert = "INSERT INTO grown (id, name) VALUES (?, ?)";
const char* kFill = "INSERT INTO bench (id, name) VALUES (?, ?)";
const char* kSelect = "SELECT id, name FROM bench WHERE id = ?";
constexpr std::string_view kName = "a name of some thirty-two bytes!";

struct Record {
  int64_t id = 0;
  std::string name;
};

// A SQLite file opened through the layer and bare, with the same settings.
struct SqliteFile {
  std::optional<Database> layer;
  sqlite3* bare = nullptr;
};

// What every benchmark shares: a fresh MariaDB database and two SQLite files, with the tables.
struct Fixture {
  std::optional<test_support::MySqlDatabase> mysql_db;
  std::optional<Database> mysql;
  test_support::MySqlConnection bare_mysql;
  SqliteFile sqlite_select;
  SqliteFile sqlite_insert;
  std::string dir;
  int64_t next_id = 1;  // each insert's id once
};
Fixture* fixture = nullptr;

[[noreturn]] void die(const std::string& why) { bench::Die("bench_db", why); }

void openSqlite(const std::string& path, const char* create, SqliteFile& file) {
  auto sqlite = base::db::OpenSqlite(path);
  if (!sqlite) die(sqlite.error().Text());
  file.layer.emplace(std::move(*sqlite));
  if (!file.layer->Exec(create)) die("cannot create the SQLite table");
  // The bare connection gets the layer's settings, so both pay the same for durability.
  if (sqlite3_open_v2(path.c_str(), &file.bare, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK ||
      sqlite3_exec(file.bare, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    die("cannot open the bare SQLite connection");
  }
  sqlite3_busy_timeout(file.bare, 10000);
}

void setUp() {
  fixture = new Fixture;
  auto db = test_support::MySqlDatabase::Create();
  if (!db) die(db.error().Text());
  fixture->mysql_db.emplace(std::move(*db));
  auto mysql = base::db::OpenMySql(fixture->mysql_db->Dsn(), {});
  if (!mysql) die(mysql.error().Text());
  fixture->mysql.emplace(std::move(*mysql));
  auto bare = test_support::ConnectMySql(fixture->mysql_db->Server(), fixture->mysql_db->Name());
  if (!bare) die(bare.error().Text());
  fixture->bare_mysql = std::move(*bare);
  // MEMORY keeps the server's disk flushes out of the figures: what is measured is the
  // client side, which is where the layer adds its cost. Its size limit is taken from the
  // session that creates it.
  for (const char* sql :
       {"SET SESSION max_heap_table_size = 4294967296",
        "CREATE TABLE bench (id BIGINT PRIMARY KEY, name VARCHAR(64)) ENGINE=MEMORY",
        "CREATE TABLE grown (id BIGINT PRIMARY KEY, name VARCHAR(64)) ENGINE=MEMORY"}) {
    if (mysql_query(fixture->bare_mysql.get(), sql) != 0) die(mysql_error(fixture->bare_mysql.get()));
  }

  // On tmpfs where there is one, for the same reason as MEMORY above: disk flushes would
  // drown the client-side cost in noise.
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string pattern = (base / "quarn-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a temporary folder");
  fixture->dir = pattern;
  openSqlite(fixture->dir + "/select.db", "CREATE TABLE bench (id INTEGER PRIMARY KEY, name TEXT)",
             fixture->sqlite_select);
  openSqlite(fixture->dir + "/insert.db", "CREATE TABLE grown (id INTEGER PRIMARY KEY, name TEXT)",
             fixture->sqlite_insert);

  for (Database* db : {&*fixture->mysql, &*fixture->sqlite_select.layer}) {
    for (int64_t id = 1; id <= kRows; ++id) {
      if (!db->Exec(kFill, {id, kName})) die("cannot fill the table");
    }
  }
  // The select rows into the file itself, so that no read goes through the log.
  if (sqlite3_exec(fixture->sqlite_select.bare, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    die("cannot checkpoint the SQLite file");
  }
}

void tearDown() {
  for (SqliteFile* file : {&fixture->sqlite_select, &fixture->sqlite_insert}) {
    sqlite3_close_v2(file->bare);
    file->layer.reset();
  }
  fixture->bare_mysql.reset();
  fixture->mysql.reset();
  fixture->mysql_db.reset();
  std::filesystem::remove_all(fixture->dir);
  delete fixture;
}

// ---- through the layer

void layerInsert(benchmark::State& state, Database& db) {
  for (auto _ : state) {
    auto r = db.Exec(kInsert, {fixture->next_id++, kName});
    if (!r) state.SkipWithError(r.error().Text().c_str());
  }
}

void layerSelect(benchmark::State& state, Database& db) {
  int64_t id = 0;
  for (auto _ : state) {
    auto row = db.QueryRow(kSelect, {id % kRows + 1});
    ++id;
    if (!row) {
      state.SkipWithError(row.error().Text().c_str());
      break;
    }
    Record r{row->Int("id").value_or(0), row->Text("name").value_or("")};
    benchmark::DoNotOptimize(r);
  }
}

// ---- through Connector/C, prepared once

MYSQL_STMT* mysqlPrepare(const char* sql) {
  MYSQL_STMT* stmt = mysql_stmt_init(fixture->bare_mysql.get());
  if (mysql_stmt_prepare(stmt, sql, std::strlen(sql)) != 0) die(mysql_stmt_error(stmt));
  return stmt;
}

void bareMySqlInsert(benchmark::State& state) {
  bench::BareStatement stmt(fixture->bare_mysql.get(), kInsert);
  for (auto _ : state) {
    int64_t id = fixture->next_id++;
    std::string name(kName);
    MYSQL_BIND params[] = {bench::BindInt(id), bench::BindText(name)};
    if (!stmt.Exec(params)) {
      state.SkipWithError(stmt.Error());
      break;
    }
  }
}

void bareMySqlSelect(benchmark::State& state) {
  MYSQL_STMT* stmt = mysqlPrepare(kSelect);
  int64_t n = 0;
  for (auto _ : state) {
    int64_t wanted = n++ % kRows + 1;
    MYSQL_BIND param;
    std::memset(&param, 0, sizeof param);
    param.buffer_type = MYSQL_TYPE_LONGLONG;
    param.buffer = &wanted;
    if (mysql_stmt_bind_param(stmt, &param) != 0 || mysql_stmt_execute(stmt) != 0 ||
        mysql_stmt_store_result(stmt) != 0) {
      state.SkipWithError(mysql_stmt_error(stmt));
      break;
    }
    int64_t id = 0;
    char name[65];
    unsigned long name_length = 0;
    my_bool is_null[2] = {0, 0};
    MYSQL_BIND out[2];
    std::memset(out, 0, sizeof out);
    out[0].buffer_type = MYSQL_TYPE_LONGLONG;
    out[0].buffer = &id;
    out[0].is_null = &is_null[0];
    out[1].buffer_type = MYSQL_TYPE_STRING;
    out[1].buffer = name;
    out[1].buffer_length = sizeof name;
    out[1].length = &name_length;
    out[1].is_null = &is_null[1];
    mysql_stmt_bind_result(stmt, out);
    if (mysql_stmt_fetch(stmt) != 0) {
      state.SkipWithError("no row");
      break;
    }
    Record r{id, std::string(name, name_length)};
    benchmark::DoNotOptimize(r);
    mysql_stmt_free_result(stmt);
  }
  mysql_stmt_close(stmt);
}

// ---- through SQLite's API, compiled once

sqlite3_stmt* sqlitePrepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    die(sqlite3_errmsg(db));
  }
  return stmt;
}

void bareSqliteInsert(benchmark::State& state) {
  sqlite3* db = fixture->sqlite_insert.bare;
  sqlite3_stmt* stmt = sqlitePrepare(db, kInsert);
  for (auto _ : state) {
    const std::string name(kName);
    sqlite3_bind_int64(stmt, 1, fixture->next_id++);
    sqlite3_bind_text64(stmt, 2, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    benchmark::DoNotOptimize(sqlite3_changes64(db));
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

void bareSqliteSelect(benchmark::State& state) {
  sqlite3_stmt* stmt = sqlitePrepare(fixture->sqlite_select.bare, kSelect);
  int64_t n = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, n++ % kRows + 1);
    if (sqlite3_step(stmt) != SQLITE_ROW) {
      state.SkipWithError("no row");
      break;
    }
    // "name" may be NULL, where sqlite3_column_text gives no text at all: a reader that keeps
    // the value asks for its type first, as the layer does (and the MySQL side, by is_null).
    Record r{sqlite3_column_int64(stmt, 0), {}};
    if (sqlite3_column_type(stmt, 1) != SQLITE_NULL) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      r.name.assign(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 1)));
    }
    benchmark::DoNotOptimize(r);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

constexpr const char* kPairs[] = {"mysql_insert", "mysql_select", "sqlite_insert",
                                  "sqlite_select"};
constexpr int kRounds = 9;  // rounds of paired runs, unless told otherwise
constexpr bench::RatioText kText{.heading = "(under 1.10 is the aim)"};

// The value of --iterations=N, 0 when absent; any other argument left is an error.
int64_t iterationsFlag(int argc, char** argv) {
  int64_t n = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--iterations=")) die(fmt::format("unknown argument {}", arg));
    const std::string value(arg.substr(std::string_view("--iterations=").size()));
    char* end = nullptr;
    n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n <= 0) die("--iterations wants a positive count");
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // Without flags of their own: paired rounds, each run long enough to settle.
  const bool rounds =
      !bench::HasFlag(argc, argv, "--benchmark_") && !bench::HasFlag(argc, argv, "--iterations");
  std::vector<char*> args(argv, argv + argc);
  static char min_time[] = "--benchmark_min_time=0.3";
  if (rounds) args.push_back(min_time);
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  const int64_t iterations = iterationsFlag(argc, argv);
  setUp();
  auto add = [&](const char* name, auto fn) {
    auto* b = benchmark::RegisterBenchmark(name, fn);
    if (iterations > 0) b->Iterations(iterations);
  };
  add("mysql_insert/bare", bareMySqlInsert);
  add("mysql_insert/layer", [](benchmark::State& s) { layerInsert(s, *fixture->mysql); });
  add("mysql_select/bare", bareMySqlSelect);
  add("mysql_select/layer", [](benchmark::State& s) { layerSelect(s, *fixture->mysql); });
  add("sqlite_insert/bare", bareSqliteInsert);
  add("sqlite_insert/layer",
      [](benchmark::State& s) { layerInsert(s, *fixture->sqlite_insert.layer); });
  add("sqlite_select/bare", bareSqliteSelect);
  add("sqlite_select/layer",
      [](benchmark::State& s) { layerSelect(s, *fixture->sqlite_select.layer); });
  const int status =
      rounds ? bench::RunPairedRounds(kPairs, kRounds, kText) : bench::RunOnce(kPairs, kText);
  tearDown();
  benchmark::Shutdown();
  return status;
}
