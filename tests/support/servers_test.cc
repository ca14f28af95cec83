#include "tests/support/servers.h"

#include <cstdlib>
#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/amqp_broker.h"
#include "tests/support/mysql_database.h"

namespace test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The environment of a full set of servers; each test changes one variable of it. ctest runs
// every test in a process of its own, so the changes stay inside the test.
class ServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TEST_MYSQL_HOST", "127.0.0.1", 1);
    setenv("TEST_MYSQL_PORT", "23306", 1);
    setenv("TEST_MYSQL_SOCKET", "/tmp/x/mysqld.sock", 1);
    setenv("TEST_MYSQL_USER", "quarn_test", 1);
    setenv("TEST_MYSQL_PASSWORD", "hunter2", 1);
    setenv("TEST_MQTT_HOST", "127.0.0.1", 1);
    setenv("TEST_MQTT_PORT", "21883", 1);
    setenv("TEST_MQTT_USER", "quarn_test", 1);
    setenv("TEST_MQTT_PASSWORD", "hunter2", 1);
    setenv("TEST_AMQP_URL", "amqp://quarn_test:hunter2@127.0.0.1:25672/", 1);
    setenv("TEST_AMQP_CTL", "/tmp/x/rabbitmqctl", 1);
    setenv("TEST_SSH_HOST", "127.0.0.2", 1);
    setenv("TEST_SSH_PORT", "22022", 1);
    setenv("TEST_SSH_USER", "vpnaudit-dock-0a1b2c", 1);
    setenv("TEST_SSH_PASSWORD", "hunter2", 1);
    setenv("TEST_SSH_KNOWN_HOSTS", "/tmp/x/sshd/known_hosts", 1);
    setenv("TEST_SSH_DOCKS", "/tmp/x/sshd/docks", 1);
  }
};

base::Status status(const auto& result) {
  if (result) return base::Ok();
  return base::Fail(result.error());
}

TEST_F(ServersTest, ReadsEachServerFromTheEnvironment) {
  auto mysql = MySql();
  ASSERT_TRUE(mysql) << mysql.error().Text();
  EXPECT_EQ(mysql->host, "127.0.0.1");
  EXPECT_EQ(mysql->port, 23306);
  EXPECT_EQ(mysql->socket, "/tmp/x/mysqld.sock");
  EXPECT_EQ(mysql->user, "quarn_test");
  EXPECT_EQ(mysql->password, "hunter2");
  auto mqtt = Mqtt();
  ASSERT_TRUE(mqtt) << mqtt.error().Text();
  EXPECT_EQ(mqtt->Uri(), "tcp://127.0.0.1:21883");
  EXPECT_EQ(mqtt->user, "quarn_test");
  EXPECT_EQ(mqtt->password, "hunter2");
  EXPECT_EQ(AmqpCtl().value(), "/tmp/x/rabbitmqctl");
  auto ssh = Ssh();
  ASSERT_TRUE(ssh) << ssh.error().Text();
  EXPECT_EQ(ssh->host, "127.0.0.2");
  EXPECT_EQ(ssh->port, 22022);
  EXPECT_EQ(ssh->user, "vpnaudit-dock-0a1b2c");
  EXPECT_EQ(ssh->password, "hunter2");
  EXPECT_EQ(ssh->knownHosts, "/tmp/x/sshd/known_hosts");
  EXPECT_EQ(ssh->docks, "/tmp/x/sshd/docks");
}

TEST_F(ServersTest, ABadOrMissingVariableNamesTheServerAndTheVariable) {
  struct Case {
    const char* variable;
    const char* value;  // nullptr: unset
    std::function<base::Status()> read;
    const char* error;  // nullptr: still fine
  } cases[] = {
      {"TEST_MYSQL_HOST", nullptr, [] { return status(MySql()); },
       "MariaDB is not available: TEST_MYSQL_HOST is not set; run the tests through "
       "scripts/test"},
      {"TEST_MYSQL_HOST", "", [] { return status(MySql()); },
       "MariaDB is not available: TEST_MYSQL_HOST is not set; run the tests through "
       "scripts/test"},
      {"TEST_MYSQL_PORT", "33o6", [] { return status(MySql()); },
       "MariaDB is not available: TEST_MYSQL_PORT is not a port number: \"33o6\"; run the "
       "tests through scripts/test"},
      {"TEST_MYSQL_PASSWORD", nullptr, [] { return status(MySql()); },
       "MariaDB is not available: TEST_MYSQL_PASSWORD is not set; run the tests through "
       "scripts/test"},
      {"TEST_MYSQL_PASSWORD", "", [] { return status(MySql()); }, nullptr},
      {"TEST_MYSQL_SOCKET", nullptr, [] { return status(MySql()); }, nullptr},
      {"TEST_MQTT_USER", nullptr, [] { return status(Mqtt()); },
       "Mosquitto is not available: TEST_MQTT_USER is not set; run the tests through "
       "scripts/test"},
      {"TEST_MQTT_PORT", "65536", [] { return status(Mqtt()); },
       "Mosquitto is not available: TEST_MQTT_PORT is not a port number: \"65536\"; run the "
       "tests through scripts/test"},
      {"TEST_MQTT_PORT", "0", [] { return status(Mqtt()); },
       "Mosquitto is not available: TEST_MQTT_PORT is not a port number: \"0\"; run the "
       "tests through scripts/test"},
      {"TEST_AMQP_URL", nullptr, [] { return status(Amqp()); },
       "RabbitMQ is not available: TEST_AMQP_URL is not set; run the tests through "
       "scripts/test"},
      {"TEST_AMQP_URL", "http://quarn_test:hunter2@127.0.0.1:25672/", [] { return status(Amqp()); },
       "RabbitMQ is not available: TEST_AMQP_URL is not an amqp:// URL; run the tests through "
       "scripts/test"},
      {"TEST_AMQP_CTL", nullptr, [] { return status(AmqpCtl()); },
       "RabbitMQ is not available: TEST_AMQP_CTL is not set; run the tests through "
       "scripts/test"},
      {"TEST_SSH_HOST", nullptr, [] { return status(Ssh()); },
       "OpenSSH is not available: TEST_SSH_HOST is not set; run the tests through "
       "scripts/test"},
      {"TEST_SSH_KNOWN_HOSTS", nullptr, [] { return status(Ssh()); },
       "OpenSSH is not available: TEST_SSH_KNOWN_HOSTS is not set; run the tests through "
       "scripts/test"},
      {"TEST_SSH_DOCKS", "", [] { return status(Ssh()); },
       "OpenSSH is not available: TEST_SSH_DOCKS is not set; run the tests through "
       "scripts/test"},
      // The fixtures fail the same way, so a test without its server fails rather than skips.
      {"TEST_MYSQL_USER", nullptr, [] { return status(MySqlDatabase::Create()); },
       "MariaDB is not available: TEST_MYSQL_USER is not set; run the tests through "
       "scripts/test"},
      {"TEST_AMQP_URL", nullptr, [] { return status(AmqpQueue::Declare()); },
       "RabbitMQ is not available: TEST_AMQP_URL is not set; run the tests through "
       "scripts/test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}={}", c.variable, c.value ? c.value : "(unset)"));
    SetUp();
    if (c.value == nullptr) {
      unsetenv(c.variable);
    } else {
      setenv(c.variable, c.value, 1);
    }
    base::Status got = c.read();
    if (c.error == nullptr) {
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
      EXPECT_THAT(got.error().Text(), Not(HasSubstr("hunter2")));
    }
  }
}

TEST_F(ServersTest, TakesTheAmqpUrlApart) {
  struct Case {
    const char* url;
    AmqpServer want;
  } cases[] = {
      {"amqp://quarn_test:hunter2@127.0.0.1:25672/", {"127.0.0.1", 25672, "quarn_test", "hunter2", "/"}},
      {"amqp://quarn_test:hunter2@127.0.0.1:25672", {"127.0.0.1", 25672, "quarn_test", "hunter2", "/"}},
      {"amqp://u:p@broker/%2f", {"broker", 5672, "u", "p", "/"}},
      {"amqp://u:p%40ss%3a@broker:1/plant", {"broker", 1, "u", "p@ss:", "plant"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    setenv("TEST_AMQP_URL", c.url, 1);
    auto got = Amqp();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->host, c.want.host);
    EXPECT_EQ(got->port, c.want.port);
    EXPECT_EQ(got->user, c.want.user);
    EXPECT_EQ(got->password, c.want.password);
    EXPECT_EQ(got->vhost, c.want.vhost);
    // Written again, it reads back the same.
    setenv("TEST_AMQP_URL", got->Url().c_str(), 1);
    auto again = Amqp();
    ASSERT_TRUE(again) << got->Url();
    EXPECT_EQ(again->password, c.want.password);
    EXPECT_EQ(again->vhost, c.want.vhost);
  }
  EXPECT_EQ((AmqpServer{"h", 1, "u", "p@ss:", "/"}).Url(), "amqp://u:p%40ss%3A@h:1/");
}

TEST(UniqueNames, AreDistinctAndFitWhereTheyAreUsed) {
  std::set<std::string> names;
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    std::string name = UniqueName("quarn_test");
    EXPECT_THAT(name, MatchesRegex("quarn_test_[0-9]+_[0-9]+_[0-9a-f]{8}"));
    EXPECT_LE(name.size(), 64u);  // MariaDB's longest database name
    names.insert(name);
    std::string id = MqttClientId();
    EXPECT_THAT(id, MatchesRegex("[0-9a-zA-Z]{1,23}"));
    ids.insert(id);
  }
  EXPECT_EQ(names.size(), 1000u);
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace test_support
