#include "base/uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace base {
namespace {

// 8-4-4-4-12 lower-case hex, version nibble 4, variant 10xx.
bool isVersion4Text(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
    if (dash ? id[i] != '-' : !hex) return false;
  }
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(Uuid, RandomUuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = NewUuid();
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_TRUE(isVersion4Text(*id)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, InjectedBytesGetVersionAndVariantBits) {
  struct Case {
    std::uint8_t fill;
    std::string id;
  } cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto id = NewUuid([&](std::span<std::uint8_t> out) {
      std::fill(out.begin(), out.end(), c.fill);
      return Ok();
    });
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, c.id);
  }

  auto counting = NewUuid([](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 0x11);
    return Ok();
  });
  ASSERT_TRUE(counting);
  EXPECT_EQ(*counting, "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(Uuid, FailingSourceIsAnError) {
  const Error exhausted("entropy source closed");
  auto id = NewUuid([&](std::span<std::uint8_t>) -> Status { return Fail(exhausted); });
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(exhausted));
  EXPECT_EQ(id.error().Text(), "failed make uuid: entropy source closed");
}

}  // namespace
}  // namespace base
