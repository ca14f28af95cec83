/*
 * Checks OtaTestService against a real file in a temporary folder: GetFirmware rereads the file on
 * every call, reports an unreadable path as an error, and passes the bytes through the case's
 * ManipulateFirmware, while the other three calls are answered by the case itself.
 */
#include "tessard/service/ota_test_service.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace tessard::service {
namespace {

const receiver::MqttServerOptions kNoBroker{};

// Binary and truncating, so embedded zero bytes survive and a shorter rewrite leaves no tail of
// the earlier content.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(OtaTestServiceFirmware, TheFileIsReadAnewOnEveryDownloadByteForByte) {
  test_support::TempFolder folder("ota-test-service");
  const std::string file = folder.Path() + "/image.firmware";
  // The explicit length of 8 keeps the embedded zero bytes, where the C-string constructor would
  // stop at the first one.
  const std::string first("\0\xff\0first", 8);
  writeFile(file, first);
  MqttPublisher publisher(kNoBroker);
  auto testCase = newTestCase("generic", publisher, {.euid = "E1", .version = "1"});
  OtaTestService service(file, *testCase);
  auto got = service.GetFirmware(1, "1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, first);

  writeFile(file, "second");
  got = service.GetFirmware(1, "1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "second");

  OtaTestService missing(folder.Path() + "/none", *testCase);
  got = missing.GetFirmware(1, "1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "open " + folder.Path() + "/none: no such file or directory");

  OtaTestService folderAsFile(folder.Path(), *testCase);
  EXPECT_FALSE(folderAsFile.GetFirmware(1, "1"));
}

TEST(OtaTestServiceFirmware, TheCaseAltersTheBytesAndAnswersTheRest) {
  test_support::TempFolder folder("ota-test-service");
  const std::string file = folder.Path() + "/image.firmware";
  writeFile(file, "tiny");
  MqttPublisher publisher(kNoBroker);
  auto crc = newTestCase("crc", publisher, {.euid = "E1", .version = "1"});
  OtaTestService service(file, *crc);
  auto got = service.GetFirmware(1, "1");
  ASSERT_TRUE(got);
  // The crc case pads the 4-byte file with 380 zero bytes up to kCutImageSize of 384.
  EXPECT_EQ(*got, std::string("tiny") + std::string(kCutImageSize - 4, '\0'));
  auto update = service.CheckForUpdate("E9");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->Path, "/nb-iot/device/v1/ota/1/1");
  auto window = service.DeviceInUpgradeWindow(5, "x");
  ASSERT_TRUE(window);
  EXPECT_TRUE(*window);
  // Out of sequence for the crc case, yet still Ok: the case only logs a report it rejects.
  EXPECT_TRUE(service.UpdateOtaState(1, "1", "done", "", "", ""));
}

}  // namespace
}  // namespace tessard::service
