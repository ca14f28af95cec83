/*
 * Checks each status helper's code and exact compact JSON. This includes the fallback text when no
 * cause is given, and a wrapped cause whose text joins both parts with ": ".
 */
#include "tessard/common/error_body.h"

#include <gtest/gtest.h>

namespace tessard::common {
namespace {

TEST(OtaErrorBody, AnswersCarryTheirStatusCodeAndText) {
  const base::Error cause("failed validate upgrade window");
  struct Case {
    HttpError got;
    int status;
    const char* json;
  } cases[] = {
      {BadRequest(kReqDeviceEuid, base::Error("required device euid")), 400,
       R"({"error":{"sfc":"REQ_DEVICE_EUID","message":"required device euid"}})"},
      {StatusNotAcceptable(kGeneralError, cause), 406,
       R"({"error":{"sfc":"GENERAL_ERROR","message":"failed validate upgrade window"}})"},
      {StatusNotAcceptable(kNotInOtaWindow), 406,
       R"({"error":{"sfc":"NOT_IN_OTA_WINDOW","message":"Internal error"}})"},
      {EntityNotFound(kUnknownDevice, base::Error::Wrap("x", base::Error("unknown device"))), 404,
       R"({"error":{"sfc":"UNKNOWN_DEVICE","message":"x: unknown device"}})"},
      {Unauthorized(kUnauthorized, base::Error("failed to login device")), 401,
       R"({"error":{"sfc":"UNAUTHORIZED","message":"failed to login device"}})"},
  };
  // SCOPED_TRACE tags a failure with the expected JSON, which tells apart cases that share a
  // status, such as the two 406 answers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.got.status, c.status);
    EXPECT_EQ(c.got.Json(), c.json);
  }
}

TEST(OtaErrorBody, AMessageIsItselfAnErrorWithItsText) {
  const ErrorMessage m = createErrorBody(kInvalidDeviceId, base::Error("invalid device id \"x\""));
  EXPECT_EQ(m.Sfc, "INVALID_DEVICE_ID");
  EXPECT_EQ(m.Error().Text(), "invalid device id \"x\"");
  // Without a cause, the message turns into an error whose text is the fallback.
  EXPECT_EQ(createErrorBody(kGeneralError, std::nullopt).Error().Text(), "Internal error");
}

}  // namespace
}  // namespace tessard::common
