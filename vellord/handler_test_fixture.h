#pragma once

// The handlers' MariaDB tests: the platform's tables in a fresh database that storage::db()
// is set up on (PlatformStorageTest), the platform's REST service on loopback behind the real
// QuarnAlarmService, a recording channel, the records and what is printed on standard output.
//
//   class AssetAlarmMySqlTest : public vellord::testing::HandlerMySqlTest {};
//   TEST_F(AssetAlarmMySqlTest, X) {
//     Device(kDeviceId, 5);
//     auto s = handleAssetAlarm(ctx_, channel_, mq::DeliveryOf(body));
//     EXPECT_EQ(platform_.AlarmPosts(), ...);
//   }
//
// Header only: test code, kept out of the vellord library.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/stdout_lines.h"
#include "tests/support/log_capture.h"
#include "tests/support/vellord/vellord_platform_peer.h"
#include "vellord/config/config.h"
#include "vellord/handler_context.h"
#include "vellord/mq/fakes_for_test.h"
#include "vellord/quarn/alarm_service.h"
#include "vellord/storage/db_wrapper.h"
#include "vellord/storage/platform_storage_fixture_for_test.h"
#include "vellord/workflow_texts_for_test.h"

namespace vellord::testing {

class HandlerMySqlTest : public PlatformStorageTest {
 protected:
  void SetUp() override {
    PlatformStorageTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(platform_.Start());
    alarms_ = std::make_unique<quarn::QuarnAlarmService>(
        platform_.URL(), std::string(test_support::VellordPlatformPeer::kUsername),
        std::string(test_support::VellordPlatformPeer::kPassword));
    cfg_.LockAlarmDelayTimeout = 300;
    ctx_ = HandlerContext{.alarmService = alarms_.get(),
                          .forwardService = nullptr,
                          .lockAlarmDelayTimeout = cfg_.LockAlarmDelayTimeout};
    base::SetPrintSink([this](std::string_view text) {
      std::lock_guard lock(printedMu_);
      printed_ += text;
    });
  }

  void TearDown() override {
    base::SetPrintSink({});
    platform_.Stop();
    PlatformStorageTest::TearDown();
  }

  // Rows of the platform's tables; an absent optional value is NULL.
  void Device(int64_t id, std::optional<int64_t> asset,
              std::optional<std::string> accessPoint = std::nullopt) const {
    Exec(fmt::format("INSERT INTO quarn_device (device_id, asset_id, access_point_id) VALUES "
                     "({}, {}, {})",
                     id, sql(asset), sql(accessPoint)));
  }
  void Asset(int64_t id) const {
    Exec(fmt::format("INSERT INTO quarn_asset (asset_id, asset_name) VALUES ({}, 'asset {}')",
                     id, id));
  }
  void Trigger(int64_t id, int64_t asset, int64_t number, const std::string& type,
               int64_t rule) const {
    Exec(fmt::format("INSERT INTO quarn_asset_trigger (source_id, source_asset_id, node_number, "
                     "node_type, asset_rule_id) VALUES ({}, {}, {}, '{}', {})",
                     id, asset, number, type, rule));
  }
  void Target(int64_t id, int64_t asset, int64_t number, const std::string& type,
              int64_t trigger) const {
    Exec(fmt::format("INSERT INTO quarn_asset_target (target_id, target_asset_id, node_number, "
                     "node_type, source_id) VALUES ({}, {}, {}, '{}', {})",
                     id, asset, number, type, trigger));
  }
  // A node of the platform with its current alarm status.
  void PlatformNode(int64_t id, int64_t device, int64_t number, const std::string& type,
                    std::optional<bool> status) const {
    const std::string bit = status ? (*status ? "b'1'" : "b'0'") : "NULL";
    Exec(fmt::format("INSERT INTO quarn_node (node_id, node_device_id, node_sensor_number, "
                     "node_sensor_type, node_label, node_alarm_status) VALUES ({}, {}, {}, "
                     "'{}', 'node {}', {})",
                     id, device, number, type, id, bit));
  }

  // The waiting room's rows, "id|node|state|workflow key|time-out", in id order.
  [[nodiscard]] std::vector<std::string> WaitingRows() const {
    auto rows = Admin().Column(
        "SELECT CONCAT_WS('|', awr_id, awr_node_id, awr_state, awr_workflow, "
        "awr_timeout_seconds) FROM quarn_alarm_waiting_room ORDER BY awr_id");
    EXPECT_TRUE(rows) << rows.error().Text();
    return rows ? *rows : std::vector<std::string>{};
  }
  [[nodiscard]] std::string StoredWorkflow(int64_t row) const {
    auto data = Admin().Column(fmt::format(
        "SELECT awr_alarm_state FROM quarn_alarm_waiting_room WHERE awr_id = {}", row));
    return data && !data->empty() ? data->at(0) : "(none)";
  }
  // A waiting row as a first arrival leaves it; its id.
  int64_t WaitingRow(int64_t node, const std::string& stored, const std::string& key) const {
    Exec(fmt::format("INSERT INTO quarn_alarm_waiting_room (awr_device_id, awr_node_id, "
                     "awr_created_on, awr_timeout_seconds, awr_state, awr_alarm_state, "
                     "awr_workflow) VALUES ({}, {}, NOW(), 60, 'WAITING', '{}', '{}')",
                     kDeviceId, node, stored, key));
    auto id = Admin().Column("SELECT MAX(awr_id) FROM quarn_alarm_waiting_room");
    return id && !id->empty() ? std::stoll(id->at(0)) : 0;
  }

  // db() on another connection string (a user of reduced rights, say).
  void UseDatabase(const std::string& dsn) {
    config::Configuration other = cfg_;
    other.QuarnDatabaseUrl = dsn;
    ASSERT_TRUE(storage::db().setup(other));
  }

  // The acks and nacks of channel_, in order.
  [[nodiscard]] std::vector<std::string> Acks() const { return channel_.Calls(); }

  [[nodiscard]] std::string Printed() {
    std::lock_guard lock(printedMu_);
    return printed_;
  }

  // The "module" of each record with `message` ("" for none), in order.
  [[nodiscard]] std::vector<std::string> Modules(const std::string& message) const {
    std::vector<std::string> out;
    for (const auto& r : log_.WithMessage(message)) out.push_back(r.value("module", ""));
    return out;
  }

  // Empties every platform table, for tables of cases in one test.
  void ClearTables() const {
    for (const char* table : {"quarn_asset", "quarn_asset_trigger", "quarn_asset_target",
                              "quarn_device", "quarn_node", "quarn_alarm_waiting_room"}) {
      Exec(fmt::format("DELETE FROM {}", table));
    }
  }

  test_support::LogCapture log_;
  test_support::VellordPlatformPeer platform_;
  std::unique_ptr<quarn::QuarnAlarmService> alarms_;
  HandlerContext ctx_;
  mq::RecordingChannel channel_;

 private:
  template <class T>
  static std::string sql(const std::optional<T>& v) {
    if (!v) return "NULL";
    if constexpr (std::is_same_v<T, std::string>) {
      return "'" + *v + "'";
    } else {
      return fmt::format("{}", *v);
    }
  }

  std::mutex printedMu_;
  std::string printed_;
};

}  // namespace vellord::testing
