#pragma once

// Where the real test servers are: MariaDB, Mosquitto, RabbitMQ (and its control command)
// and the docks' sshd, as scripts/test (or scripts/test-servers) started them, named by
// TEST_* environment variables (tests/README.md).
//
// A server whose variable is missing is an error naming the server and the variable, e.g.
// "MariaDB is not available: TEST_MYSQL_HOST is not set; run the tests through scripts/test".
// Tests assert on it, so a run without the servers fails loudly and never passes by skipping:
//
//   auto mysql = test_support::MySql();
//   ASSERT_TRUE(mysql) << mysql.error().Text();
//
// Error texts never hold a password. Every call reads the environment afresh; all functions
// may be called from several threads, as long as nothing changes the environment meanwhile.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace test_support {

// TEST_MYSQL_HOST, TEST_MYSQL_PORT, TEST_MYSQL_USER, TEST_MYSQL_PASSWORD (may be empty) and
// TEST_MYSQL_SOCKET (optional: empty when the server is reached over TCP only).
struct MySqlServer {
  std::string host;
  uint16_t port = 0;
  std::string socket;
  std::string user;
  std::string password;
};

// TEST_MQTT_HOST, TEST_MQTT_PORT, TEST_MQTT_USER, TEST_MQTT_PASSWORD.
struct MqttServer {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;

  // "tcp://host:port", the form the Paho client takes.
  [[nodiscard]] std::string Uri() const;
};

// TEST_AMQP_URL, amqp://user:password@host:port/vhost, taken apart (parts URL-decoded). A URL
// without a vhost, or ending in the "/" after the port, means the vhost "/".
struct AmqpServer {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
  std::string vhost;

  // The URL again, user, password and vhost percent-encoded: "amqp://u:p@host:port/" for the
  // vhost "/". Point a copy with another host or port at a proxy.
  [[nodiscard]] std::string Url() const;
};

// TEST_SSH_HOST (the first dock, 127.0.0.2; the docks are 127.0.0.2 to 127.0.0.9, all on
// TEST_SSH_PORT), TEST_SSH_USER and TEST_SSH_PASSWORD (the test account, never root),
// TEST_SSH_KNOWN_HOSTS (every dock's key but a different one for 127.0.0.6 and none for
// 127.0.0.7) and TEST_SSH_DOCKS (one folder per dock address: its root, where the forced
// command moves "/etc/mosquitto", and its commands.log; sshd.log beside them).
struct SshServer {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
  std::string knownHosts;
  std::string docks;
};

[[nodiscard]] base::Result<MySqlServer> MySql();
[[nodiscard]] base::Result<MqttServer> Mqtt();
[[nodiscard]] base::Result<AmqpServer> Amqp();
// TEST_AMQP_CTL: the path of a command that runs rabbitmqctl against the test broker's node
// (tests/support/amqp_control.h uses it).
[[nodiscard]] base::Result<std::string> AmqpCtl();
[[nodiscard]] base::Result<SshServer> Ssh();

// "<prefix>_<pid>_<count>_<random>": no other call of this process, no other test process of
// this run and, by its random part, no earlier run on a long-lived server has it. Letters,
// digits and "_" only, so it is a valid database, queue or topic name as it stands.
[[nodiscard]] std::string UniqueName(std::string_view prefix);

// A new MQTT client id for every call: at most 23 letters and digits, the most every
// MQTT 3.1.1 broker must accept.
[[nodiscard]] std::string MqttClientId();

}  // namespace test_support
