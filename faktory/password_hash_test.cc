/*
 * Checks HashPassword against fixed expected digests for two password and salt pairs at several
 * iteration counts, including the zero count that callers pass when the count is missing.
 */
#include "faktory/password_hash.h"

#include <gtest/gtest.h>

namespace faktory {
namespace {

TEST(HashPassword, KnownVectors) {
  struct Case {
    const char* password;
    const char* salt;
    std::int64_t iterations;
    const char* want;
  } cases[] = {
      {"foobar", "55104dc76695721d", 1545,
       "6d877f8e5544b1f2598768f817413ab8a357afffa924dedae99eb91472d4ec30"},
      {"s3cret", "6a1f09c2d4e5b7", 4321,
       "6fbc1adc69470a3f056d20d9841ab501972491c205e31cd07d9a61743206b195"},
      {"s3cret", "6a1f09c2d4e5b7", 1,
       "d92d8732bad4b6db2b9ee49adcc53a5eeb92d705defb678b28b1d164b695ac46"},
      // 0 (or a missing count) means one round.
      {"s3cret", "6a1f09c2d4e5b7", 0,
       "d92d8732bad4b6db2b9ee49adcc53a5eeb92d705defb678b28b1d164b695ac46"},
  };
  // The last two cases expect the same digest, so a count of 0 must hash exactly like a count of
  // 1, since the extra-round loop starting at 1 runs no rounds for either.
  for (const auto& c : cases) {
    // Labels each failure with its iteration count.
    SCOPED_TRACE(c.iterations);
    EXPECT_EQ(HashPassword(c.password, c.salt, c.iterations), c.want);
  }
}

}  // namespace
}  // namespace faktory
