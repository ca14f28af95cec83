/*
 * Decrypts device uplinks with AES-128-CTR through OpenSSL's EVP interface. NewAESCipher checks
 * the key length before the private constructor stores the key. The move constructor and the
 * destructor wipe key bytes with OPENSSL_cleanse. Decrypt splits off the 16-byte counter block and
 * sets up a fresh context on each call with the process-wide fetched cipher. It then writes the
 * plaintext straight into a buffer the size of the ciphertext.
 */
#include "tessard/crypt/aes_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace tessard::crypt {
namespace {

// Deleter, so the unique_ptr frees the context on every return path.
struct ContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Fetched once: the implicit fetch behind EVP_aes_128_ctr() costs more than decrypting a
// whole uplink. Kept for the life of the process, like the default provider it comes from.
const EVP_CIPHER* aes128Ctr() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
  return cipher;
}

}  // namespace

AESCipher::AESCipher(std::string_view key) : key_(key) {}

AESCipher::AESCipher(AESCipher&& other) noexcept : key_(std::move(other.key_)) {
  // The moved-from string may still hold bytes after the move, so they are wiped before it is
  // cleared.
  OPENSSL_cleanse(other.key_.data(), other.key_.size());
  other.key_.clear();
}

AESCipher::~AESCipher() { OPENSSL_cleanse(key_.data(), key_.size()); }

base::Result<AESCipher> NewAESCipher(std::string_view key) {
  if (key.size() != kKeySize) return base::Fail(ErrorKeyLength);
  return AESCipher(key);
}

base::Result<std::string> AESCipher::Decrypt(std::string_view data) const {
  if (data.size() < kKeySize) return base::Fail(ErrorShortData);
  const std::string_view counter = data.substr(0, kKeySize);
  const std::string_view cipherText = data.substr(kKeySize);
  std::string plain(cipherText.size(), '\0');
  // With no ciphertext, the call returns before touching OpenSSL at all.
  if (cipherText.empty()) return plain;

  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || aes128Ctr() == nullptr ||
      EVP_DecryptInit_ex2(ctx.get(), aes128Ctr(), bytes(key_), bytes(counter), nullptr) != 1) {
    return base::Fail(base::Error("failed decrypt message: cipher set-up failed"));
  }
  // EVP_DecryptUpdate takes an int length: feed long data in parts.
  constexpr size_t kPart = 1 << 30;
  size_t done = 0;
  while (done < cipherText.size()) {
    // With 2.5 GiB of ciphertext the parts are 2^30, 2^30 and 2^29 bytes, and the context carries
    // the counter from one update to the next.
    const size_t n = std::min(kPart, cipherText.size() - done);
    int out = 0;
    // CTR is a stream mode, so each update must yield exactly n bytes; any other count is treated
    // as a failure.
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data() + done), &out,
                          bytes(cipherText.substr(done)), static_cast<int>(n)) != 1 ||
        out != static_cast<int>(n)) {
      return base::Fail(base::Error("failed decrypt message: cipher failed"));
    }
    done += n;
  }
  return plain;
}

}  // namespace tessard::crypt
