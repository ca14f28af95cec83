#include "quarn-ticketd/common/config/mysql_dsn.h"

#include <gtest/gtest.h>

namespace quarn_ticketd::config {
namespace {

TEST(UpdateMySQLDSN, AppendsOnlyWhatIsMissing) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"tuvo@tcp(127.0.0.1:3306)/quarn_ticketd",
       "tuvo@tcp(127.0.0.1:3306)/quarn_ticketd?&charset=utf8&parseTime=True&loc=Local"},
      {"u:p@tcp(db:3306)/t?charset=utf8mb4&loc=UTC",
       "u:p@tcp(db:3306)/t?charset=utf8mb4&loc=UTC&parseTime=True"},
      {"u@tcp(db)/t?parseTime=true", "u@tcp(db)/t?parseTime=true&charset=utf8&parseTime=True&loc=Local"},
      {"u@tcp(db)/t?charset=latin1&parseTime=True&loc=Local",
       "u@tcp(db)/t?charset=latin1&parseTime=True&loc=Local"},
      {"", "?&charset=utf8&parseTime=True&loc=Local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UpdateMySQLDSN(c.in), c.want);
  }
}

}  // namespace
}  // namespace quarn_ticketd::config
