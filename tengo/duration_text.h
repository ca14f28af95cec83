#pragma once

// Go's duration texts for the times module: Duration.String ("1h30m15.5s", "1.5\u00b5s")
// and time.ParseDuration with its error texts. Plain functions; thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tengo {

[[nodiscard]] std::string DurationString(int64_t d);
[[nodiscard]] base::Result<int64_t> ParseDuration(std::string_view s);

}  // namespace tengo
