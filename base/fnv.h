#pragma once

// FNV-1a, 32-bit: the hash the device pipeline uses to derive stable numbers from texts.
// A pure function: safe from any thread.

#include <cstdint>
#include <string_view>

namespace base {

// The FNV-1a 32-bit hash of `bytes`; the empty input hashes to the offset basis 0x811c9dc5.
[[nodiscard]] std::uint32_t Fnv1a32(std::string_view bytes);

}  // namespace base
