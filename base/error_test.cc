#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

const Error ErrorJobNotFound("job not found");

Result<int> findJob(bool found) {
  if (!found) return Fail(ErrorJobNotFound);
  return 7;
}

Result<int> consume(bool found) {
  auto job = findJob(found);
  if (!job) return Fail("failed fetch job", job.error());
  return *job * 2;
}

TEST(Error, WrapsAsContextColonCause) {
  auto r = consume(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "failed fetch job: job not found");
  EXPECT_EQ(r.error().Own(), "failed fetch job");
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(fmt::format("[{}]", r.error()), "[failed fetch job: job not found]");
  EXPECT_EQ(*consume(true), 14);
}

TEST(Error, SentinelsCompareByIdentityNotText) {
  const Error lookalike("job not found");
  auto r = consume(false);
  EXPECT_TRUE(r.error().Is(ErrorJobNotFound));
  EXPECT_FALSE(r.error().Is(lookalike));
  EXPECT_FALSE(lookalike == ErrorJobNotFound);
  Error copy = ErrorJobNotFound;
  EXPECT_TRUE(copy == ErrorJobNotFound);
  EXPECT_EQ(Errorf("unknown mode {}", "x").Text(), "unknown mode x");
}

}  // namespace
}  // namespace base
