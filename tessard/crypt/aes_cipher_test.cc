// AES-128-CTR against NIST SP 800-38A F.5.1, the counter's wrap, and the lengths it refuses.

#include "tessard/crypt/aes_cipher.h"

#include <openssl/evp.h>

#include <string>

#include <gtest/gtest.h>

namespace tessard::crypt {
namespace {

// Decodes pairs of hex digits into bytes; because of the loop bound, a trailing unpaired digit is
// dropped.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Hex-decoded known-answer vectors; the ciphertext and plaintext are each two 16-byte blocks.
const std::string kKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kCounter = fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const std::string kPlain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
const std::string kCipher = fromHex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff");

// One block of AES-128-ECB under `key`, made apart from the cipher under test.
std::string ecbBlock(const std::string& key, const std::string& block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Sized above one block to leave room for output, then cut to the single block.
  std::string out(32, '\0');
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  // With padding off, one input block encrypts to exactly one output block.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(block.data()), 16);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return out;
}

TEST(TessardAes, DecryptsTheStandardsVectors) {
  auto cipher = NewAESCipher(kKey);
  ASSERT_TRUE(cipher);
  struct Case {
    std::string name;
    std::string data;
    std::string plain;
  } cases[] = {
      {"two blocks", kCounter + kCipher, kPlain},
      {"20 bytes", kCounter + kCipher.substr(0, 20), kPlain.substr(0, 20)},
      {"counter block only", kCounter, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = cipher->Decrypt(c.data);
    ASSERT_TRUE(plain) << plain.error().Text();
    EXPECT_EQ(*plain, c.plain);
  }
  // Nothing is kept between calls.
  EXPECT_EQ(cipher->Decrypt(kCounter + kCipher).value(), kPlain);
}

TEST(TessardAes, CounterWrapsAsOne128BitNumber) {
  auto cipher = NewAESCipher(kKey);
  ASSERT_TRUE(cipher);
  const std::string allOnes(16, '\xff');
  auto stream = cipher->Decrypt(allOnes + std::string(32, '\0'));  // zeros give the key stream
  ASSERT_TRUE(stream);
  // All-ones counter: the first key-stream block is that block's ECB encryption. The second must
  // be the encryption of the all-zero block, so the increment carries through all 128 bits.
  EXPECT_EQ(stream->substr(0, 16), ecbBlock(kKey, allOnes));
  EXPECT_EQ(stream->substr(16), ecbBlock(kKey, std::string(16, '\0')));
}

TEST(TessardAes, WrongLengthsAreErrors) {
  // Lengths below, just above and at twice the key size are all refused.
  for (size_t n : {0u, 15u, 17u, 32u}) {
    SCOPED_TRACE(n);
    auto cipher = NewAESCipher(std::string(n, 'k'));
    ASSERT_FALSE(cipher);
    EXPECT_TRUE(cipher.error().Is(ErrorKeyLength));
    EXPECT_EQ(cipher.error().Text(), "iv length or key length error");
  }
  auto cipher = NewAESCipher(kKey);
  ASSERT_TRUE(cipher);
  // One byte short of a whole counter block.
  auto shortData = cipher->Decrypt(kCounter.substr(0, 15));
  ASSERT_FALSE(shortData);
  EXPECT_TRUE(shortData.error().Is(ErrorShortData));
}

}  // namespace
}  // namespace tessard::crypt
