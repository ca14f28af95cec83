#pragma once

// The `pwdhash` of HELLO: `iterations` rounds of SHA-256, the first over the password's
// bytes followed by the salt text, every later one over the previous round's 32 raw bytes
// (never their hex text); the last digest as 64 lower-case hex digits. An iteration count
// below 2 (0, 1, or missing, which callers pass as 0) means one round, as servers expect.
//
// Pure and thread-safe; the server and the stand-in use the same function.

#include <cstdint>
#include <string>
#include <string_view>

namespace faktory {

[[nodiscard]] std::string HashPassword(std::string_view password, std::string_view salt,
                                       std::int64_t iterations);

}  // namespace faktory
