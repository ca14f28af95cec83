#pragma once

// Whether a keyholder's e-mail address can be sent to the case API as it is.
//
// Pure function without state: safe from any thread.

#include <string_view>

namespace quarn_ticketd::utils {

// True when the whole of `text` is exactly one mail address in the syntax of RFC 5322,
// and it holds '@' with a '.' somewhere after the first '@'. The address is either
//   an addr-spec:  local@domain, the local part a dot-atom or a quoted string, the domain a
//                  dot-atom or a domain literal ("[192.0.2.1]"), or
//   a name-addr:   a display name of atoms and quoted strings, then the addr-spec between
//                  '<' and '>' ("Mary Ann <mary@example.com>", "<mary@example.com>"),
// with blanks allowed around it. Atoms may hold UTF-8 letters, as RFC 6532 allows. Lists
// ("a@x.com, b@x.com"), group syntax and comments are refused.
[[nodiscard]] bool ValidEmail(std::string_view text);

}  // namespace quarn_ticketd::utils
