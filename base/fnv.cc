#include "base/fnv.h"

namespace base {
namespace {

constexpr std::uint32_t kOffsetBasis = 0x811c9dc5u;
constexpr std::uint32_t kPrime = 0x01000193u;

}  // namespace

std::uint32_t Fnv1a32(std::string_view bytes) {
  std::uint32_t hash = kOffsetBasis;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kPrime;
  }
  return hash;
}

}  // namespace base
