#include "faktory/password_hash.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace faktory {
namespace {

// Thousands of rounds per handshake: the digest is looked up once and one context is
// reused, instead of paying OpenSSL's per-call lookup on every round.
const EVP_MD* sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md != nullptr ? md : EVP_sha256();
}

}  // namespace

std::string HashPassword(std::string_view password, std::string_view salt,
                         std::int64_t iterations) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const EVP_MD* md = sha256();
  std::array<unsigned char, 32> digest{};
  unsigned int len = 0;
  EVP_DigestInit_ex2(ctx.get(), md, nullptr);
  EVP_DigestUpdate(ctx.get(), password.data(), password.size());
  EVP_DigestUpdate(ctx.get(), salt.data(), salt.size());
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  for (std::int64_t i = 1; i < iterations; ++i) {
    EVP_DigestInit_ex2(ctx.get(), md, nullptr);
    EVP_DigestUpdate(ctx.get(), digest.data(), digest.size());
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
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
