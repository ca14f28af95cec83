#pragma once

// The built tessard run whole, as an operator runs it: a fresh working folder for its .env,
// standard output and standard error kept apart, and the exit status (tests/support's daemon
// harness). What tessard adds: its binary, and the migration flags for the test's MariaDB.

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/daemon_harness.h"
#include "tests/support/servers.h"

namespace tessard_tests {

// The built build/bin/tessard.
[[nodiscard]] const std::string& TessardBinary();

class TessardDaemon : public test_support::DaemonHarness {
 public:
  TessardDaemon() : DaemonHarness(TessardBinary()) {}
};

// -migrate with the account and address of `server`; `password` replaces the account's
// when given.
[[nodiscard]] std::vector<std::string> MigrateArgs(const test_support::MySqlServer& server);
[[nodiscard]] std::vector<std::string> MigrateArgs(const test_support::MySqlServer& server,
                                                   std::string_view password);

// The connection string of `database` on `server`, as TESSARD_DATABASE_URL holds it. It holds
// the password: never log it.
[[nodiscard]] std::string DatabaseUrl(const test_support::MySqlServer& server,
                                      std::string_view database);

}  // namespace tessard_tests
