#include "base/fnv.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::string_view_literals;

TEST(Fnv1a32, ReferenceVectors) {
  struct Case {
    std::string_view bytes;
    std::uint32_t hash;
  } cases[] = {
      {"", 0x811c9dc5u},
      {"a", 0xe40c292cu},
      {"foobar", 0xbf9cf968u},
      {"\xff\x00"sv, 0x6e1e20cau},  // bytes are unsigned, and a zero byte counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Fnv1a32(c.bytes), c.hash);
  }
}

}  // namespace
}  // namespace base
