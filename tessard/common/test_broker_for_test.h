#pragma once

// The MQTT options of tessard pointed at the test broker (test_support::Mqtt()), for the
// tests of the retained announcements; empty, with a test failure naming the broker, when it
// is not there. Tests only.

#include <gtest/gtest.h>

#include "tessard/receiver/mqtt_server.h"
#include "tests/support/servers.h"

namespace tessard::common::testing {

inline receiver::MqttServerOptions TestBrokerOptions() {
  auto server = test_support::Mqtt();
  EXPECT_TRUE(server) << server.error().Text();
  if (!server) return {};
  return {.Broker = server->host,
          .Port = server->port,
          .Username = server->user,
          .Password = server->password};
}

}  // namespace tessard::common::testing
