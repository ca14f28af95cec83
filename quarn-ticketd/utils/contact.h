#pragma once

// The contact texts of a case: the keyholder's phone number as the case API takes it, and
// the placeholder e-mail address of a keyholder who has none (or an unusable one).
//
// Pure functions without state: safe from any thread.

#include <string>
#include <string_view>

namespace quarn_ticketd::utils {

// `cell` with every character that is not an ASCII letter, digit or space removed, then
// every space: "+27 (82) 555-0101" gives "27825550101". Letters stay.
[[nodiscard]] std::string SanatizeCell(std::string_view cell);

// `text` without its spaces and commas.
[[nodiscard]] std::string clean(std::string_view text);

// "clean(first)_clean(last)@domain" in lower case: "Mary Ann", "van der Berg, Jr" and
// "unknown.invalid" give "maryann_vanderbergjr@unknown.invalid". Only ASCII letters are
// lowered.
[[nodiscard]] std::string UnknownEmail(std::string_view first, std::string_view last,
                                       std::string_view domain);

}  // namespace quarn_ticketd::utils
