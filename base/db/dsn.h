#pragma once

// MySQL connection strings in the form the operators write:
//
//   user[:password]@protocol(address)/dbname[?key=value&key=value...]
//
//   quarn:s3cr@t@tcp(db.example:3306)/quarn_ticketd?&charset=utf8&parseTime=True&loc=Local
//   tuvo:pw@unix(/var/lib/mysql/mysql.sock)/tessard
//
// Reading rules:
// - The last "/" starts the database part (so a "/" inside a parameter value must be written
//   as %2F); the last "@" before it ends the user part; the first ":" of the user part starts
//   the password. A password may therefore hold "@", ":", "/" and blanks.
// - Protocols: "tcp" with host[:port] ("[::1]:3306" for IPv6; port 3306 when left out; an
//   empty "tcp()" or no protocol at all is 127.0.0.1:3306) and "unix" with a socket path
//   ("/tmp/mysql.sock" when empty).
// - Parameters: empty ones (the "?&charset=..." of completed strings) and ones without "="
//   are skipped; values are %XX-decoded ("+" stays "+", as in zone names like "Etc/GMT+2").
//   `charset` (the first of a comma list), `loc` (Local, UTC or a zone name), `parseTime`,
//   `timeout`, `readTimeout` and `writeTimeout` (durations such as "5s") are read; every
//   other parameter is accepted and ignored.
//
// Errors name what is wrong ("invalid connection string: missing the slash before the
// database name") and never hold the string or any part of the user section, as the string
// carries a password.
//
// Pure functions: safe from any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/parse.h"
#include "base/time_text.h"

namespace base::db {

struct Dsn {
  enum class Protocol { kTcp, kUnix };

  std::string user;
  std::string password;  // never log it
  Protocol protocol = Protocol::kTcp;
  std::string host = "127.0.0.1";  // kTcp
  uint16_t port = 3306;            // kTcp
  std::string socket;              // kUnix
  std::string database;            // empty: no database selected

  // The connection's character set. utf8mb4 when the string names none.
  std::string charset = "utf8mb4";
  // The zone DATETIME values are written and read in. UTC when the string names none.
  Zone loc;
  bool parse_time = false;  // accepted; DATETIME columns always read as points in time

  // Always set, so no connect or statement waits for ever; a zero in the string keeps the
  // default rather than meaning "no limit".
  Duration timeout = std::chrono::seconds(10);
  Duration read_timeout = std::chrono::seconds(30);
  Duration write_timeout = std::chrono::seconds(30);

  // The keys of the parameters accepted and ignored, in the order given, so that a program
  // can say which settings it does not use.
  std::vector<std::string> ignored;
};

[[nodiscard]] Result<Dsn> ParseDsn(std::string_view text);

// The string for log lines: `text` with the ":password" of its user part removed. A text
// whose user part cannot be found and that does not parse gives "(invalid connection string)"
// rather than risk showing a password.
[[nodiscard]] std::string RedactDsn(std::string_view text);

}  // namespace base::db
