#include "tests/support/vellord/platform_database.h"

#include <fmt/format.h>

namespace test_support {
namespace {

constexpr std::string_view kTables[] = {
    R"(CREATE TABLE quarn_asset (
         asset_id BIGINT NOT NULL PRIMARY KEY,
         asset_name VARCHAR(255) NOT NULL))",
    R"(CREATE TABLE quarn_asset_trigger (
         source_id BIGINT NOT NULL PRIMARY KEY,
         source_asset_id BIGINT NOT NULL,
         node_number BIGINT NOT NULL,
         node_type VARCHAR(64) NOT NULL,
         asset_rule_id BIGINT NOT NULL))",
    R"(CREATE TABLE quarn_asset_target (
         target_id BIGINT NOT NULL PRIMARY KEY,
         target_asset_id BIGINT NOT NULL,
         node_number BIGINT NOT NULL,
         node_type VARCHAR(64) NOT NULL,
         source_id BIGINT NOT NULL))",
    R"(CREATE TABLE quarn_device (
         device_id BIGINT NOT NULL PRIMARY KEY,
         asset_id BIGINT NULL,
         access_point_id VARCHAR(64) NULL))",
    R"(CREATE TABLE quarn_device_alarm_logic (
         dal_id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
         dal_name VARCHAR(255) NOT NULL,
         dal_device_type BIGINT NOT NULL,
         dal_revision BIGINT NULL,
         dal_script TEXT NULL))",
    R"(CREATE TABLE quarn_alarm_severity (
         severity_id BIGINT NOT NULL PRIMARY KEY,
         severity_type VARCHAR(64) NOT NULL))",
    R"(CREATE TABLE quarn_node (
         node_id BIGINT NOT NULL PRIMARY KEY,
         node_device_id BIGINT NOT NULL,
         node_sensor_number BIGINT NOT NULL,
         node_sensor_type VARCHAR(64) NOT NULL,
         node_label VARCHAR(255) NOT NULL,
         node_alarm_status BIT(1) NULL,
         node_alarm_severity_id BIGINT NULL,
         node_next_alarm_status BIT(1) NULL,
         node_next_alarm_severity_id BIGINT NULL))",
    R"(CREATE TABLE quarn_alarm_waiting_room (
         awr_id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
         awr_device_id BIGINT NOT NULL,
         awr_node_id BIGINT NOT NULL,
         awr_created_on DATETIME NULL,
         awr_completed_on DATETIME NULL,
         last_changed_on DATETIME NULL,
         awr_timeout_seconds BIGINT NOT NULL,
         awr_state VARCHAR(32) NOT NULL,
         awr_alarm_state LONGBLOB NULL,
         awr_workflow VARCHAR(64) NOT NULL,
         KEY idx_awr_node (awr_node_id, awr_state)))",
};

}  // namespace

base::Status CreatePlatformTables(const MySqlAdmin& admin) {
  for (std::string_view sql : kTables) {
    if (auto s = admin.Exec(sql); !s) return s;
  }
  return base::Ok();
}

void PlatformDatabaseTest::SetUp() {
  auto database = MySqlDatabase::Create();
  ASSERT_TRUE(database) << database.error().Text();
  database_.emplace(std::move(*database));
  auto admin = MySqlAdmin::Connect(database_->Server(), database_->Name());
  ASSERT_TRUE(admin) << admin.error().Text();
  admin_.emplace(std::move(*admin));
  ASSERT_TRUE(CreatePlatformTables(*admin_));
}

void PlatformDatabaseTest::TearDown() {
  for (const std::string& user : users_) {
    if (auto dropped = admin_->Exec(fmt::format("DROP USER '{}'@'%'", user)); !dropped) {
      ADD_FAILURE() << "cannot drop the test user " << user << ": " << dropped.error().Text();
    }
  }
  users_.clear();
  admin_.reset();  // the drop waits for the connections' locks
  database_.reset();
}

std::string PlatformDatabaseTest::ReducedUserDsn(const std::vector<TableGrant>& grants) {
  // The name and password are the test's own making: letters, digits and "_".
  const std::string user = UniqueName("vr");
  const std::string password = UniqueName("pw");
  if (auto made = admin_->Exec(fmt::format("CREATE USER '{}'@'%' IDENTIFIED BY '{}'", user,
                                           password));
      !made) {
    ADD_FAILURE() << made.error().Text();
    return "";
  }
  users_.push_back(user);
  for (const TableGrant& g : grants) {
    const std::string on = g.table == "*" ? "*" : fmt::format("`{}`", g.table);
    if (auto granted = admin_->Exec(fmt::format("GRANT {} ON `{}`.{} TO '{}'@'%'", g.privileges,
                                                database_->Name(), on, user));
        !granted) {
      ADD_FAILURE() << granted.error().Text();
      return "";
    }
  }
  const MySqlServer& server = database_->Server();
  return fmt::format("{}:{}@tcp({}:{})/{}", user, password, server.host, server.port,
                     database_->Name());
}

void PlatformDatabaseTest::Exec(std::string_view sql) const {
  auto done = admin_->Exec(sql);
  ASSERT_TRUE(done) << done.error().Text();
}

}  // namespace test_support
