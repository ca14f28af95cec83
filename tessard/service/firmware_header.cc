/*
 * Reads and writes the JSON header in the first kHeaderSize bytes of an OTA image through
 * FirmwareHeader's JSON member table.
 */
#include "tessard/service/firmware_header.h"

#include <algorithm>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/log.h"

namespace tessard::service {

FirmwareHeader ReadHeader(std::string_view image) {
  // substr clamps its length, so an image shorter than 128 bytes yields just its own bytes.
  const std::string_view region = image.substr(0, kHeaderSize);
  const std::size_t nul = region.find('\0');
  // With no NUL in the region the text is empty, which does not read and so ends the process.
  const std::string_view text =
      nul == std::string_view::npos ? std::string_view() : region.substr(0, nul);
  auto header = base::json::Read<FirmwareHeader>(text);
  if (!header) base::log::Logger().Fatal("Failed to unmarshal header");
  return *header;
}

base::Status WriteHeader(std::string& image, const FirmwareHeader& header) {
  if (image.size() < kHeaderSize) return base::Fail(ErrorImageTooShort);
  const std::string json = base::json::Write(header);
  // ">=" keeps room for at least one NUL: 127 bytes of JSON fit, 128 are refused.
  if (json.size() >= kHeaderSize) return base::Fail(ErrorHeaderTooLong);
  // Zeroing first clears the tail of an older, longer header; bytes from 128 on are never touched.
  std::fill_n(image.begin(), kHeaderSize, '\0');
  std::copy(json.begin(), json.end(), image.begin());
  return base::Ok();
}

}  // namespace tessard::service
