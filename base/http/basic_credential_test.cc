/*
 * Checks BasicCredential against fixed expected header values, one table row per case, with the
 * user name shown on any failure.
 */
#include "base/http/basic_credential.h"

#include <string>

#include <gtest/gtest.h>

namespace base::http {
namespace {

TEST(BasicCredential, IsThePaddedBase64OfUserColonPassword) {
  struct Case {
    std::string user, password, want;
  } cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"quarn_iotd", "0123456789abcdef0123456789abcdef",
       "Basic cXVhcm5faW90ZDowMTIzNDU2Nzg5YWJjZGVmMDEyMzQ1Njc4OWFiY2RlZg=="},
      {"a:b", "", "Basic YTpiOg=="},  // colons kept as they are, an empty password too
  };
  // EXPECT_EQ, not ASSERT, so every row still runs after one fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(BasicCredential(c.user, c.password), c.want);
  }
}

}  // namespace
}  // namespace base::http
