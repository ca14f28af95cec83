/*
 * Tests header reading, in-place writing with its two refusals, and the process exit on an
 * unreadable header, over images built by padding JSON with NULs.
 */
#include "tessard/service/firmware_header.h"

#include <gtest/gtest.h>

namespace tessard::service {
namespace {

// A 128-byte header region holding `json`, then `tail`.
std::string image(std::string_view json, std::string_view tail = "") {
  std::string out(json);
  // The padding places the tail at byte 128; JSON longer than 128 bytes would be cut.
  out.resize(kHeaderSize, '\0');
  out += tail;
  return out;
}

TEST(OtaFirmwareHeader, ReadsTheJsonBeforeTheFirstNul) {
  const FirmwareHeader h =
      ReadHeader(image(R"({"ver":"1.0","family":"a","pcb":"b","crc32":7,"extra":1})", "\xff\x00"));
  EXPECT_EQ(h, (FirmwareHeader{"1.0", "a", "b", 7}));
  // A negative crc32 beyond 32 bits still reads whole into the int64 field.
  EXPECT_EQ(ReadHeader(image(R"({"crc32":-4294967296})")).CRC32, -4294967296);
}

TEST(OtaFirmwareHeader, WritesCompactJsonInPlaceAndRefusesWhatDoesNotFit) {
  // The old header is longer than the new one, so the check below proves its leftover bytes were
  // zeroed.
  std::string img = image(R"({"ver":"1.0","family":"a","pcb":"b","crc32":7,"padding":"xxxxxx"})",
                          std::string(10, '\xff'));
  ASSERT_TRUE(WriteHeader(img, {"1.0", "a", "badpcb", 7}));
  const std::string json = R"({"ver":"1.0","family":"a","pcb":"badpcb","crc32":7})";
  EXPECT_EQ(img.substr(0, json.size()), json);
  EXPECT_EQ(img.substr(json.size(), kHeaderSize - json.size()),
            std::string(kHeaderSize - json.size(), '\0'));
  EXPECT_EQ(img.substr(kHeaderSize), std::string(10, '\xff'));

  std::string shortImage(100, 'x');
  auto refused = WriteHeader(shortImage, {"1.0", "a", "b", 7});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorImageTooShort));
  EXPECT_EQ(shortImage, std::string(100, 'x'));

  std::string room = image("{}");
  // A 100-character version pushes the JSON past 128 bytes.
  auto tooLong = WriteHeader(room, {std::string(100, 'v'), "a", "b", 7});
  ASSERT_FALSE(tooLong);
  EXPECT_TRUE(tooLong.error().Is(ErrorHeaderTooLong));
  EXPECT_EQ(room, image("{}"));
}

TEST(OtaFirmwareHeaderDeathTest, AHeaderThatDoesNotReadEndsTheProcess) {
  for (const std::string& bad :
       {std::string(kHeaderSize, '{'), image("not json"), image(R"({"crc32":"7"})")}) {
    EXPECT_EXIT((void)ReadHeader(bad), ::testing::ExitedWithCode(1), "Failed to unmarshal header");
  }
}

}  // namespace
}  // namespace tessard::service
