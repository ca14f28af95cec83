#pragma once

// The "application/x-www-form-urlencoded" encoding of one name or value: letters, digits and
// "-._~" stay, a blank becomes "+", every other byte "%XX" (upper-case hex). Pure function:
// safe from any thread.

#include <string>
#include <string_view>

namespace base::http {

[[nodiscard]] std::string FormEscape(std::string_view text);

}  // namespace base::http
