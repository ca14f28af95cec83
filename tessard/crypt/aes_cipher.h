#pragma once

// AESCipher: AES-128 in CTR mode (NIST SP 800-38A), as the devices encrypt their uplinks.
// The data to decrypt is the initial counter block (16 bytes) followed by the ciphertext of
// any length, without padding or tag; the counter counts up as one 128-bit big-endian number.
//
//   auto cipher = NewAESCipher(key);          // exactly 16 bytes
//   auto plain = cipher->Decrypt(data);       // data.size() - 16 bytes
//
// The key is a device's secret: it is wiped when the cipher goes and never shows in an error
// text. Nothing is kept between Decrypt calls, so the same data always give the same
// plaintext. One cipher is used by one thread at a time; it is cheap to make per job.

#include <string>
#include <string_view>

#include "base/error.h"

namespace tessard::crypt {

inline constexpr size_t kKeySize = 16;
// A key of another length than kKeySize.
inline const base::Error ErrorKeyLength("iv length or key length error");
// Data without a whole initial counter block.
inline const base::Error ErrorShortData("failed decrypt message: payload shorter than 16 bytes");

class AESCipher {
 public:
  ~AESCipher();
  AESCipher(AESCipher&& other) noexcept;
  AESCipher& operator=(AESCipher&&) = delete;
  AESCipher(const AESCipher&) = delete;
  AESCipher& operator=(const AESCipher&) = delete;

  // The plaintext of `data` (counter block, then ciphertext); ErrorShortData when `data`
  // holds fewer than 16 bytes. Exactly 16 bytes give an empty plaintext.
  [[nodiscard]] base::Result<std::string> Decrypt(std::string_view data) const;

 private:
  friend base::Result<AESCipher> NewAESCipher(std::string_view key);
  explicit AESCipher(std::string_view key);

  std::string key_;  // wiped in the destructor
};

// ErrorKeyLength unless `key` holds exactly 16 bytes.
[[nodiscard]] base::Result<AESCipher> NewAESCipher(std::string_view key);

}  // namespace tessard::crypt
