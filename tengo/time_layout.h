#pragma once

// Go's time layouts ("2006-01-02 15:04:05 MST") for the times module: formatting and
// parsing, with Go's error texts.
// Plain functions; thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tengo/objects.h"

namespace tengo {

// Go's Time.Format.
[[nodiscard]] std::string FormatLayout(const TimeValue& t, std::string_view layout);

// Go's time.Parse: no zone in the text gives UTC; an offset that is the local zone's at
// that instant gives the local zone, any other a fixed zone.
[[nodiscard]] base::Result<TimeValue> ParseLayout(std::string_view layout, std::string_view value);

}  // namespace tengo
