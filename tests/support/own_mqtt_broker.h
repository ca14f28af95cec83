#pragma once

// OwnMqttBroker: a Mosquitto broker of one test's own (on a free loopback port, anonymous
// clients refused, one account with a fresh password, nothing persisted), configured as
// scripts/test configures the shared broker, for tests that end the broker under a running
// program or need a connection to fail, which the shared broker must never do.
//
//   test_support::OwnMqttBroker broker;
//   ASSERT_TRUE(broker.Start());
//   ... connect to broker.Server() ...
//   broker.Kill();                 // the clients lose their connection
//
// The broker still running when the object goes is killed, and the folder removed. One
// thread uses it.

#include <memory>
#include <string>

#include "base/error.h"
#include "tests/support/child_process.h"
#include "tests/support/servers.h"
#include "tests/support/temp_folder.h"

namespace test_support {

class OwnMqttBroker {
 public:
  // The account `user` with a fresh password.
  explicit OwnMqttBroker(std::string user = "quarn_own");
  ~OwnMqttBroker();
  OwnMqttBroker(const OwnMqttBroker&) = delete;
  OwnMqttBroker& operator=(const OwnMqttBroker&) = delete;

  // Writes the configuration, starts mosquitto and waits (at most kPatience) until it
  // listens; an error (with the end of its log) when it does not.
  [[nodiscard]] base::Status Start();
  // Ends the broker at once (SIGKILL).
  void Kill();
  [[nodiscard]] bool Running();

  // Its address and account.
  [[nodiscard]] const MqttServer& Server() const { return server_; }

 private:
  TempFolder folder_{"quarn-mosquitto"};
  std::string dir_;
  MqttServer server_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace test_support
