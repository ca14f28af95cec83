#pragma once

// For the tests that run the built vellord as an operator does: the general harness of
// tests/support (a fresh working folder, the .env, the program's output and records), the
// platform played by the loopback peer of tests/support/vellord in the test's own process, so
// its requests are read directly, and the platform's tables in a fresh database. The three
// queues of fixed names are deleted before and after each test (the executable holds the
// lock "vellord_queues"). One thread uses it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/amqp_broker.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/servers.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/vellord/platform_database.h"
#include "tests/support/vellord/vellord_platform_peer.h"
#include "vellord/workflow_texts_for_test.h"

namespace vellord_tests {

// The device of the tests' workflows: one no other test's messages name, since the daemon
// consumes whatever the shared broker routes to its queues.
inline constexpr int64_t kDevice = 7077;

// The built program; the build puts its path here.
[[nodiscard]] std::string VellordBinary();

inline const std::vector<std::string> kQueues = {
    "quarn/device-alarm-logic", "quarn/asset-alarm-logic", "quarn/lock-delay-alarm-logic"};

class VellordDaemonTest : public test_support::PlatformDatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The settings that point vellord at the test's servers (the broker and the database
  // through `amqpPort` and `mysqlPort` when given, a proxy's say), then `more`.
  [[nodiscard]] std::map<std::string, std::string> Settings(
      const std::map<std::string, std::string>& more = {},
      std::optional<uint16_t> amqpPort = std::nullopt,
      std::optional<uint16_t> mysqlPort = std::nullopt) const;
  // Writes the .env and starts vellord with "-format json" and `level`.
  void StartWith(const std::map<std::string, std::string>& settings,
                 const std::string& level = "debug");

  // Publishes on `key` once vellord consumes `queue`: other tests' queues on the shared
  // broker may be bound with the key too, so a routed message proves nothing.
  [[nodiscard]] bool PublishWhenConsumed(const std::string& queue, const std::string& key,
                                         const std::string& body);
  // The alarm posts of the test's device (kDevice): other tests may publish on the shared
  // broker, and vellord consumes their messages too.
  [[nodiscard]] std::vector<std::string> Posts() const;
  // Whether any line of standard output or error holds one of the three passwords.
  [[nodiscard]] bool ShowsAPassword() const;
  // The records whose message begins with `prefix`.
  [[nodiscard]] size_t CountStarting(const std::string& prefix) const;

  test_support::DaemonHarness daemon_{VellordBinary()};
  test_support::VellordPlatformPeer platform_;
  std::optional<test_support::QuarnBroker> broker_;
};

}  // namespace vellord_tests
