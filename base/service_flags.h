#pragma once

// Flags that the services share, with one spelling of their names, defaults and help texts
// (operators' scripts and docs rely on them being the same in every service).

#include <cstdint>
#include <string>

#include "base/flags.h"

namespace base {

// The settings file and the logging of a service: -env, -level, -format.
struct ServiceFlags {
  std::string env{};
  std::string level{};
  std::string format{};

  bool operator==(const ServiceFlags&) const = default;
};
// Defines the three flags on `flags`, writing into `out`, which must outlive `flags`.
void AddServiceFlags(FlagSet& flags, ServiceFlags& out);

// `-migrate` and the database account and address that the migration connects with:
// -migrate, -host, -port, -username, -password (secret: never shown in the usage).
struct MigrationFlags {
  bool migrate = false;
  std::string host{};
  int64_t port = 0;
  std::string username{};
  std::string password{};

  bool operator==(const MigrationFlags&) const = default;
};
// Defines the five flags on `flags`, writing into `out`, which must outlive `flags`.
void AddMigrationFlags(FlagSet& flags, MigrationFlags& out);

}  // namespace base
