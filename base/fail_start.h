#pragma once

// How a service's start that cannot go on ends: the reason alone as one line on standard
// error (no date, no record fields: operators' scripts read it as it stands), and the exit
// status 2, which a bad command line ends with too.
//
//   if (!db) return base::FailStart("failed to connect database");
//
// Main thread. The message is written as given: no password may be in it.

#include <string_view>

namespace base {

// Writes "<message>\n" to standard error; returns 2.
[[nodiscard]] int FailStart(std::string_view message);

}  // namespace base
