#include "faktory/password_hash.h"

#include <openssl/sha.h>

#include <array>

namespace faktory {

std::string HashPassword(std::string_view password, std::string_view salt,
                         std::int64_t iterations) {
  std::string first;
  first.reserve(password.size() + salt.size());
  first.append(password).append(salt);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(first.data()), first.size(), digest.data());
  for (std::int64_t i = 1; i < iterations; ++i) {
    SHA256(digest.data(), digest.size(), digest.data());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0xf];
  }
  return hex;
}

}  // namespace faktory
