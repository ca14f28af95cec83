#pragma once

// Version-4 (random) UUIDs as text: lower-case hex in the 8-4-4-4-12 layout, with the
// version nibble 4 and the RFC 4122 variant bits set.
//
// The random bytes come from a `RandomBytesSource`. The default is OpenSSL's generator; a
// failure of the source is an error value, never a weaker fallback, because these ids
// must not collide. Tests pass a source of fixed bytes.
//
// Thread-safety: `NewUuid` and `CryptoRandomBytes` may be called from any thread; an
// injected source must be safe wherever it is shared.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.h"

namespace base {

// Fills all of `out` with random bytes, or fails and leaves `out` unspecified.
using RandomBytesSource = std::function<Status(std::span<std::uint8_t> out)>;

// The cryptographic source: OpenSSL's RAND_bytes.
[[nodiscard]] Status CryptoRandomBytes(std::span<std::uint8_t> out);

// A new version-4 UUID such as "9b2e4c1a-7f3d-4e8b-a5c6-0d1e2f3a4b5c".
[[nodiscard]] Result<std::string> NewUuid(const RandomBytesSource& source = CryptoRandomBytes);

}  // namespace base
