#include "base/uuid.h"

#include <array>
#include <climits>

#include <openssl/err.h>
#include <openssl/rand.h>

namespace base {

Status CryptoRandomBytes(std::span<std::uint8_t> out) {
  if (out.size() > static_cast<std::size_t>(INT_MAX)) {
    return Fail(Errorf("failed read random bytes: {} bytes asked at once", out.size()));
  }
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::array<char, 256> reason{};
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    return Fail(Errorf("failed read random bytes: {}", reason.data()));
  }
  return Ok();
}

Result<std::string> NewUuid(const RandomBytesSource& source) {
  std::array<std::uint8_t, 16> bytes{};
  if (auto read = source(bytes); !read) return Fail("failed make uuid", read.error());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10xx

  constexpr std::string_view kHex = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace base
