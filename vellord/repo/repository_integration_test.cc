/*
 * Integration tests of the repository's read queries against the platform storage fixture's
 * database. They cover how a device script is chosen by revision and how rows of a type are
 * counted, and how NULL columns, bit columns and missing severity rows map into records. They
 * check that no match and hostile parameters are not errors, and that each failure after
 * storage::Init() is wrapped with its context and logged once at error without a module. They also
 * check that lookups survive killed connections and concurrent pool swaps. Rows are inserted with
 * Exec and read back through the repository functions, and LogCapture holds the records.
 */
#include "vellord/repo/repository.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "vellord/storage/db_wrapper.h"
#include "vellord/storage/platform_storage_fixture_for_test.h"

namespace vellord::repo {
namespace {

// A result's error only.
template <class R>
base::Status status(const R& result) {
  // Keeps only the error, so the failure table can hold calls with different result types in one
  // std::function<base::Status()>.
  if (result) return base::Ok();
  return base::Fail(result.error());
}

class RepositoryTest : public vellord::testing::PlatformStorageTest {
 protected:
  // Only type and revision vary; id and label are fixed, since the script choice tested here
  // depends on type and revision.
  static quarn::WorkflowDevice Device(int64_t type, std::optional<int64_t> revision) {
    return quarn::WorkflowDevice{.Id = 1, .Label = "d", .Type = type, .Revision = revision};
  }

  // Captures the records written during a test, so tests can assert on message, level and the
  // absence of a "module" field.
  test_support::LogCapture log_;
};

TEST_F(RepositoryTest, GetDeviceScriptChoosesByRevision) {
  struct Row {
    std::optional<int64_t> revision;
    std::optional<std::string> script;
  };
  struct Case {
    std::string name;
    std::vector<Row> rows;
    std::optional<int64_t> revision;
    std::optional<std::string> want;
  } cases[] = {
      {"its revision first", {{1, "A"}, {{}, "B"}, {{}, "C"}}, 1, "A"},
      {"another revision: the last without one", {{1, "A"}, {{}, "B"}, {{}, "C"}}, 2, "C"},
      {"no revision: the last row", {{1, "A"}, {{}, "B"}, {{}, "C"}}, {}, "C"},
      {"no row of its revision", {{1, "A"}, {2, "B"}}, 3, {}},
      {"no revision, revisions only: the last", {{1, "A"}, {2, "B"}}, {}, "B"},
      {"two of its revision: the first", {{5, "first"}, {5, "second"}}, 5, "first"},
      {"a NULL script is none", {{1, "A"}, {{}, {}}}, {}, {}},
      {"an empty script is one", {{{}, ""}}, {}, ""},
  };
  // Each case gets its own device type (101, 102, …), so rows from earlier cases never reach a
  // later case's lookup or count; 999 is left without rows.
  int64_t type = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++type;
    for (const Row& r : c.rows) {
      // An absent revision or script is written as SQL NULL, which is how the "NULL script is
      // none" case gets its row.
      Exec(fmt::format(
          "INSERT INTO quarn_device_alarm_logic (dal_name, dal_device_type, dal_revision, "
          "dal_script) VALUES ('n', {}, {}, {})",
          type, r.revision ? std::to_string(*r.revision) : "NULL",
          r.script ? "'" + *r.script + "'" : "NULL"));
    }
    // Trace of "another revision": rows (1,A), (NULL,B), (NULL,C) with revision 2; no row has
    // revision 2, so the last row without a revision, C, is chosen.
    auto script = GetDeviceScript(Device(type, c.revision));
    ASSERT_TRUE(script) << script.error().Text();
    EXPECT_EQ(*script, c.want);
    // The count covers every row of the type, whatever its revision or script, so it equals the
    // number of rows inserted for the case.
    auto count = CountDeviceScript(type);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, static_cast<int64_t>(c.rows.size()));
  }
  // A type with no rows gives a count of 0, not an error.
  auto none = CountDeviceScript(999);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

TEST_F(RepositoryTest, RowsMapNullsBitsAndMissingSeverities) {
  Exec("INSERT INTO quarn_alarm_severity VALUES (1, 'CRITICAL')");
  Exec("INSERT INTO quarn_device VALUES (10, NULL, NULL), (11, 7, 'L-1')");
  Exec("INSERT INTO quarn_node VALUES "
       "(1, 10, 3, 'door', 'Door', b'1', 1, b'0', 99),"
       "(2, 10, 4, 'door', 'Window', NULL, NULL, NULL, NULL)");
  Exec("INSERT INTO quarn_asset VALUES (7, 'Hall')");
  Exec("INSERT INTO quarn_asset_trigger VALUES (20, 7, 3, 'door', 1), (21, 7, 4, 'door', 2)");
  Exec("INSERT INTO quarn_asset_target VALUES (30, 8, 1, 'siren', 20)");

  auto bare = FindDevice(10);
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->AssetId, std::nullopt);
  EXPECT_EQ((*bare)->LockId, std::nullopt);
  auto byAsset = FindDeviceByAsset(7);
  ASSERT_TRUE(byAsset && *byAsset);
  EXPECT_EQ((*byAsset)->Id, 11);
  EXPECT_EQ((*byAsset)->LockId, "L-1");

  // Node 1 has alarm bit b'1' (true), severity 1 (the CRITICAL row), next bit b'0' (false) and
  // next severity 99, which has no row; so the id is kept while the name is nullopt.
  auto node = FindNode(10, "door", 3);
  ASSERT_TRUE(node && *node) << (node ? "none" : node.error().Text());
  EXPECT_EQ((*node)->Id, 1);
  EXPECT_EQ((*node)->Label, "Door");
  EXPECT_EQ((*node)->AlarmStatus, true);
  EXPECT_EQ((*node)->Severity, "CRITICAL");
  EXPECT_EQ((*node)->NextAlarmStatus, false);
  EXPECT_EQ((*node)->NextSeverityId, 99);  // no severity row of that id
  EXPECT_EQ((*node)->NextSeverity, std::nullopt);
  // A node whose optional columns are all NULL maps each of them to nullopt, not to false or 0.
  auto nulls = FindNode(10, "door", 4);
  ASSERT_TRUE(nulls && *nulls);
  EXPECT_EQ((*nulls)->AlarmStatus, std::nullopt);
  EXPECT_EQ((*nulls)->SeverityId, std::nullopt);
  EXPECT_EQ((*nulls)->Severity, std::nullopt);

  auto asset = FindAsset(7);
  ASSERT_TRUE(asset && *asset);
  EXPECT_EQ((*asset)->Name, "Hall");
  auto triggers = FindTriggersForAsset(7);
  ASSERT_TRUE(triggers);
  ASSERT_EQ(triggers->size(), 2u);
  auto targets = FindTriggerTargets(20);
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 1u);
  EXPECT_EQ(targets->at(0).Type, "siren");

  // Nothing matched is no error.
  EXPECT_EQ(FindDevice(12).value_or(QuarnDevice{}), std::nullopt);
  // Each fallback is a filled value, and at 173 a one-element vector, so an error fails the check;
  // only a successful empty answer passes.
  EXPECT_EQ(FindAsset(8).value_or(QuarnAsset{}), std::nullopt);
  EXPECT_EQ(FindNode(10, "door", 5).value_or(Node{}), std::nullopt);
  EXPECT_TRUE(FindTriggerTargets(21).value_or(std::vector<QuarnAssetTarget>{1}).empty());
  // A parameter is never SQL: a quote in it matches no node.
  EXPECT_EQ(FindNode(10, "x' OR '1'='1", 3).value_or(Node{}), std::nullopt);
  // None of the lookups above, including the unmatched ones, may have written an error record.
  for (const auto& r : log_.Records()) EXPECT_NE(r.value("level", ""), "error") << r.dump();
}

TEST_F(RepositoryTest, FailuresAreRecordedAndWrapped) {
  // After this, every repository call is expected to fail with the cause "not initialized", which
  // lets each function's failure path be checked without a broken database.
  storage::Init();
  struct Case {
    std::string name;
    std::function<base::Status()> call;
    std::string context;
    std::string record;  // empty: none
  } cases[] = {
      {"FindAsset", [] { return status(FindAsset(7)); }, "failed retrieve asset",
       "Failed to retrieve asset for 7 not initialized"},
      {"FindTriggersForAsset", [] { return status(FindTriggersForAsset(7)); },
       "failed retrieve triggers", "Failed to retrieve asset triggers for 7 not initialized"},
      {"FindTriggerTargets", [] { return status(FindTriggerTargets(20)); },
       "failed retrieve targets", "Failed to retrieve asset targets for 20 not initialized"},
      {"FindDevice", [] { return status(FindDevice(10)); },
       "failed retrieve device", "Failed to retrieve device for 10 not initialized"},
      {"FindDeviceByAsset", [] { return status(FindDeviceByAsset(7)); },
       "failed retrieve device-asset", "Failed to retrieve device by asset 7 not initialized"},
      {"CountDeviceScript", [] { return status(CountDeviceScript(7)); },
       "failed count device scripts", ""},
      {"GetDeviceScript",
       [] { return status(GetDeviceScript(Device(7, {}))); },
       "failed retrieve script", "Failed to retrieve script for 7"},
      {"FindNode", [] { return status(FindNode(10, "door", 3)); },
       "failed retrieve node", "Failed to retrieve node for 10-door-3. not initialized"},
  };
  // Each function's error must be its own context plus the cause. CountDeviceScript must write no
  // record; each other function must write exactly one error record with its own message and no
  // module.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    auto s = c.call();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.context + ": not initialized");
    auto records = log_.Records();
    if (c.record.empty()) {
      EXPECT_TRUE(records.empty()) << log_.AllText();
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << log_.AllText();
    EXPECT_EQ(records[0].value("message", ""), c.record);
    EXPECT_EQ(records[0].value("level", ""), "error");
    EXPECT_FALSE(records[0].contains("module"));
  }
}

// The first lookup leaves a pooled connection idle, and killing it server-side must not surface as
// an error: the next lookup has to get a working connection and read L-1.
TEST_F(RepositoryTest, AConnectionKilledWhileIdleIsReplaced) {
  Exec("INSERT INTO quarn_device VALUES (10, 7, 'L-1')");
  ASSERT_TRUE(FindDevice(10));
  auto killed = Admin().KillConnections(Database().Name());
  ASSERT_TRUE(killed) << killed.error().Text();
  ASSERT_GE(*killed, 1u);
  auto again = FindDevice(10);
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_TRUE(*again);
  EXPECT_EQ((*again)->LockId, "L-1");
}

// Three threads do 300 lookups each while the swapper keeps failing and rebuilding the pool (at
// most 4 connections, 2 idle). Every lookup must either find node 1 or fail with the wrapped node
// error.
TEST_F(RepositoryTest, ManyThreadsWhileThePoolIsSwapped) {
  Exec("INSERT INTO quarn_node VALUES (1, 10, 3, 'door', 'Door', b'1', NULL, NULL, NULL)");
  config::Configuration cfg;
  cfg.QuarnDatabaseUrl = Dsn();
  cfg.QuarnDatabaseMax = 4;
  cfg.QuarnServiceIdle = 2;
  std::atomic<bool> done{false};
  std::atomic<int> found{0}, unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto node = FindNode(10, "door", 3);
        if (node && *node && (*node)->Id == 1) {
          ++found;
        } else if (node || !node.error().Text().starts_with("failed retrieve node: ")) {
          ++unexpected;
        }
      }
    });
  }
  std::thread swapper([&] {
    while (!done) {
      // The sticky error makes lookups made between the two calls fail with the wrapped error,
      // which the workers accept; setup then installs a fresh pool.
      storage::db().badState(base::Error("swapping"));
      (void)storage::db().setup(cfg);
      // Each good pool serves a lookup before the next swap: on a slow (sanitized, loaded) run
      // a fixed pause can be shorter than any lookup, and then none would succeed.
      const int before = found;
      while (!done && found == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto& t : threads) t.join();
  // Set only after the workers finish, so the swapper's inner wait, which would otherwise spin on
  // an unchanging count, ends.
  done = true;
  swapper.join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_GT(found, 0);
}

}  // namespace
}  // namespace vellord::repo
