#include "tests/integration/tessard/tessard_daemon.h"

#include <fmt/format.h>

namespace tessard_tests {

const std::string& TessardBinary() {
  static const std::string binary = TESSARD_BINARY;
  return binary;
}

std::vector<std::string> MigrateArgs(const test_support::MySqlServer& server) {
  return MigrateArgs(server, server.password);
}

std::vector<std::string> MigrateArgs(const test_support::MySqlServer& server,
                                     std::string_view password) {
  return {"-migrate",  "-host",     server.host,          "-port", std::to_string(server.port),
          "-username", server.user, "-password", std::string(password)};
}

std::string DatabaseUrl(const test_support::MySqlServer& server, std::string_view database) {
  return fmt::format("{}:{}@tcp({}:{})/{}", server.user, server.password, server.host,
                     server.port, database);
}

}  // namespace tessard_tests
