#pragma once

// What the E2E groups (E2E/dal and E2E) stand on: a database of their own with the platform's
// tables, the test broker with the exchange "quarn", and storage::db() set up on the database
// with two connections, two of them idle. One thread sets them up and puts them away.

#include <optional>
#include <string>

#include "tests/support/amqp_broker.h"
#include "tests/support/mysql_database.h"
#include "vellord/config/config.h"

namespace vellord_bench {

struct E2eServers {
  std::optional<test_support::MySqlDatabase> database;
  std::optional<test_support::MySqlAdmin> admin;  // selects the database
  std::optional<test_support::QuarnBroker> broker;
  vellord::config::Configuration config;  // what db() was set up with
};

// Fills `servers`; false, with the reason on standard error, when a server is not there or
// a step fails.
[[nodiscard]] bool OpenE2eServers(E2eServers& servers);

// Puts db() back to not initialized and closes the admin connection before the database goes.
void CloseE2eServers(E2eServers& servers);

// Prints "vellord_bench: <why>" on standard error; false.
bool Fail(const std::string& why);

}  // namespace vellord_bench
