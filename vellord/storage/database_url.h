#pragma once

// The platform database's connection string as vellord completes it before opening a pool:
// a string that does not name "parseTime" anywhere gets "parseTime=true" added, after "?" or,
// when the string already has parameters, after "&" (a second "?" would spoil the last
// parameter's value). Any string that names it, "parseTime=false" included, stays as it is.
// DATETIME and TIMESTAMP columns read as points in time either way.
//
// Pure function: safe from any thread.

#include <string>

namespace vellord::storage {

[[nodiscard]] std::string WithParseTime(std::string url);

}  // namespace vellord::storage
