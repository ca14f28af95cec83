#pragma once

// Percent-decoding of URL parts: "%2F" is "/", and with kPlusIsBlank (query strings and form
// bodies) "+" is a blank, as Go's url.QueryUnescape reads them. A "%" without two hex digits
// after it makes the whole text invalid (none), never a guess.
//
// Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace base {

enum class PercentForm { kPath, kPlusIsBlank };

[[nodiscard]] std::optional<std::string> PercentDecode(std::string_view text,
                                                       PercentForm form = PercentForm::kPath);

}  // namespace base
