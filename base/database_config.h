#pragma once

// The database part of a service's settings, as quarn-ticketd and tessard both read it from
// their keys <PREFIX>_DATABASE_URL and <PREFIX>_DATABASE_ENGINE (base/settings.h).
//
// URI is an operators' connection string (base/db/dsn.h) and holds the password: never log
// it, whole or in parts. Plain values.

#include <string>

namespace base {

struct URIConnection {
  std::string URI{};

  bool operator==(const URIConnection&) const = default;
};

struct DatabaseConfig : URIConnection {
  std::string DatabaseEngine{};  // which texts select which engine is each program's own

  bool operator==(const DatabaseConfig&) const = default;
};

}  // namespace base
