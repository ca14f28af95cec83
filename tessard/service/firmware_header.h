#pragma once

// The header of an OTA image: its first 128 bytes, a compact JSON object
// {"ver":...,"family":...,"pcb":...,"crc32":...} and then NUL bytes. The harness rewrites it
// to make a device refuse an image; nothing here computes a checksum: crc32 is carried over
// as it was read.
//
// Pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"

namespace tessard::service {

inline constexpr std::size_t kHeaderSize = 128;

struct FirmwareHeader {
  std::string Version{};
  std::string Family{};
  std::string PCB{};
  int64_t CRC32 = 0;

  static constexpr auto kJson =
      base::json::Members(base::json::Member("ver", &FirmwareHeader::Version),
                          base::json::Member("family", &FirmwareHeader::Family),
                          base::json::Member("pcb", &FirmwareHeader::PCB),
                          base::json::Member("crc32", &FirmwareHeader::CRC32));

  bool operator==(const FirmwareHeader&) const = default;
};

inline const base::Error ErrorImageTooShort("firmware image shorter than its header");
inline const base::Error ErrorHeaderTooLong("firmware header too long");

// The header of `image`: the JSON before the first NUL of its first 128 bytes (empty when
// there is none). A header that does not read ends the process: "Failed to unmarshal header".
[[nodiscard]] FirmwareHeader ReadHeader(std::string_view image);

// Zeroes the first 128 bytes of `image` and writes `header` at its start. An image shorter
// than 128 bytes, or JSON that leaves no room for one NUL, is refused and left as it was.
[[nodiscard]] base::Status WriteHeader(std::string& image, const FirmwareHeader& header);

}  // namespace tessard::service
