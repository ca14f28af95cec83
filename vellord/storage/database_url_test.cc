/*
 * Checks WithParseTime on its own, then through base::db::ParseDsn and RedactDsn, the same way
 * setup uses the completed string.
 */
#include "vellord/storage/database_url.h"

#include <string>

#include <gtest/gtest.h>

#include "base/db/dsn.h"

namespace vellord::storage {
namespace {

// The last case shows that the search finds parseTime even as a user name, not only as a
// parameter.
TEST(DatabaseUrl, GetsParseTimeOnlyWhereItNamesNone) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"tuvo:pw@tcp(127.0.0.1:3306)/plimb", "tuvo:pw@tcp(127.0.0.1:3306)/plimb?parseTime=true"},
      {"tuvo:pw@tcp(db)/plimb?charset=utf8mb4",
       "tuvo:pw@tcp(db)/plimb?charset=utf8mb4&parseTime=true"},
      {"tuvo:pw@tcp(db)/plimb?parseTime=false", "tuvo:pw@tcp(db)/plimb?parseTime=false"},
      {"parseTime:pw@tcp(db)/plimb", "parseTime:pw@tcp(db)/plimb"},  // anywhere counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(WithParseTime(c.url), c.want);
  }
}

TEST(DatabaseUrl, ReadsAsTheDatabaseLayerReadsIt) {
  auto odd = base::db::ParseDsn(WithParseTime("tuvo:p@ss:w@rd@tcp()/plimb?x=1&loc=UTC"));
  ASSERT_TRUE(odd) << odd.error().Text();
  EXPECT_EQ(odd->user, "tuvo");
  EXPECT_EQ(odd->password, "p@ss:w@rd");
  EXPECT_EQ(odd->host, "127.0.0.1");
  EXPECT_EQ(odd->port, 3306);
  EXPECT_EQ(odd->database, "plimb");
  EXPECT_TRUE(odd->parse_time);
  EXPECT_EQ(odd->ignored, std::vector<std::string>{"x"});
  EXPECT_EQ(base::db::RedactDsn(WithParseTime("tuvo:Secr3t@tcp(127.0.0.1:3306)/plimb")),
            "tuvo@tcp(127.0.0.1:3306)/plimb?parseTime=true");

  struct Case {
    std::string url;
  } refused[] = {{"tuvo:Secr3t@tcp(h:1)"}, {"tuvo:Secr3t@tcp(h:1)/d?parseTime=maybe"}};
  // Neither a missing database name nor an invalid parseTime value may leak the user or password
  // into the error text.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.url);
    auto dsn = base::db::ParseDsn(WithParseTime(c.url));
    ASSERT_FALSE(dsn);
    EXPECT_EQ(dsn.error().Text().find("Secr3t"), std::string::npos) << dsn.error().Text();
    EXPECT_EQ(dsn.error().Text().find("tuvo"), std::string::npos) << dsn.error().Text();
  }
}

}  // namespace
}  // namespace vellord::storage
