/*
 * Drives OtaQuarnService against the fixture's scripted platform peer. Covers no schedule link, a
 * pending one and a broken answer, and the pass-through of the window and firmware calls,
 * including a failure. Also checks the JSON bodies and printed lines of state reports.
 */
#include "tessard/service/ota_quarn_service.h"

#include <gtest/gtest.h>

#include "base/json/write.h"
#include "tessard/quarn/iot_client_fixture_for_test.h"
#include "tests/support/print_capture.h"

namespace tessard::service {
namespace {

using quarn::testing::IotRoute;
using quarn::testing::PeerResponse;
using quarn::testing::Record;

class OtaQuarnServiceTest : public quarn::testing::TessardIotClient {
 protected:
  std::string Printed() { return printed_.Text(); }

  OtaQuarnService service_{client()};
  // A member capture covers everything printed during each test body.
  test_support::PrintCapture printed_;
};

TEST_F(OtaQuarnServiceTest, APendingLinkBecomesTheAnnouncementAndNoneTheEmptyPath) {
  // Before any answer is scripted, the check gives no link and so the empty path.
  auto none = service_.CheckForUpdate("E1");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(base::json::Write(*none), R"({"path":""})");

  peer_.AnswerResult(IotRoute::kOtaCheck, Record{{"euid", "E1"},
                                                 {"deviceId", 12},
                                                 {"referenceId", 7},
                                                 {"version", "1.2.0"},
                                                 {"start", 0},
                                                 {"firmwareId", 4}});
  auto link = service_.CheckForUpdate("E1");
  ASSERT_TRUE(link) << link.error().Text();
  EXPECT_EQ(base::json::Write(*link),
            R"({"path":"/nb-iot/device/v1/ota/12/7","version":"1.2.0","start":0})");

  // A 200 answer with an unreadable body is an error, not an absent link.
  peer_.Answer(IotRoute::kOtaCheck, test_support::JsonResponse(200, "{broken"));
  EXPECT_FALSE(service_.CheckForUpdate("E1"));
}

TEST_F(OtaQuarnServiceTest, WindowAndFirmwareArePassedThrough) {
  peer_.AnswerResult(IotRoute::kOtaValidate, true);
  auto window = service_.DeviceInUpgradeWindow(12, "7");
  ASSERT_TRUE(window) << window.error().Text();
  EXPECT_TRUE(*window);
  peer_.Answer(IotRoute::kOtaValidate, PeerResponse{.status = 500});
  window = service_.DeviceInUpgradeWindow(12, "7");
  ASSERT_FALSE(window);
  // The client's error text reaches the caller unchanged.
  EXPECT_EQ(window.error().Text(), "failed validate upgrade window");

  // The explicit length keeps the leading NUL; the 0xff byte shows that binary bytes pass through
  // untouched.
  const std::string image("\0\xff\x01 image", 9);
  peer_.Answer(IotRoute::kOtaFirmware, PeerResponse{.status = 200, .body = image});
  auto firmware = service_.GetFirmware(12, "7");
  ASSERT_TRUE(firmware) << firmware.error().Text();
  EXPECT_EQ(*firmware, image);
}

TEST_F(OtaQuarnServiceTest, AStateReportLeavesOutEmptyTextsAndPrintsItsLineEvenWhenRefused) {
  ASSERT_TRUE(service_.UpdateOtaState(12, "7", "done", "", "", ""));
  auto sent = peer_.RequestsOf(IotRoute::kOtaState);
  ASSERT_EQ(sent.size(), 1u);
  // Empty error, version and bootloader version are all left out of the body.
  EXPECT_EQ(sent[0].body, R"({"deviceId":12,"referenceId":"7","state":"done"})");

  peer_.Answer(IotRoute::kOtaState, PeerResponse{.status = 500});
  auto refused = service_.UpdateOtaState(12, "7", "failed", "1.0", "invalid_crc", "b2");
  EXPECT_FALSE(refused);
  sent = peer_.RequestsOf(IotRoute::kOtaState);
  ASSERT_EQ(sent.size(), 2u);
  // The keys follow the report's field order (error before version), not the order of the
  // arguments.
  EXPECT_EQ(sent[1].body,
            R"({"deviceId":12,"referenceId":"7","state":"failed","error":"invalid_crc",)"
            R"("version":"1.0","bootloaderVersion":"b2"})");
  EXPECT_EQ(Printed(),
            "Setting device [12] state to [done] for [7]\n"
            "Setting device [12] state to [failed] for [7]\n");
}

}  // namespace
}  // namespace tessard::service
