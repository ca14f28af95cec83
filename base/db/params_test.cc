#include "base/db/params.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace base::db {
namespace {

// n values, the texts long enough to live on the heap, so that a lost or doubled value
// shows under the sanitizers.
Params make(size_t n) {
  Params p;
  for (size_t i = 0; i < n; ++i) p.push_back(std::string(40, static_cast<char>('a' + i)));
  return p;
}

TEST(Params, KeepsItsValuesInlineAndOnTheHeapAlike) {
  for (size_t n : {size_t{0}, size_t{1}, Params::kInline, Params::kInline + 1, size_t{20}}) {
    SCOPED_TRACE(n);
    const Params original = make(n);
    ASSERT_EQ(original.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(original[i], Value(std::string(40, static_cast<char>('a' + i))));
    }

    Params copy = original;
    EXPECT_EQ(copy, original);
    Params moved = std::move(copy);
    EXPECT_EQ(moved, original);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from Params is empty and usable
    copy.push_back(int64_t{1});
    EXPECT_EQ(copy.size(), 1u);

    Params assigned = make(3);
    assigned = original;
    EXPECT_EQ(assigned, original);
    assigned = make(Params::kInline + 2);
    EXPECT_EQ(assigned, make(Params::kInline + 2));
    assigned = std::move(moved);
    EXPECT_EQ(assigned, original);
  }
}

TEST(Params, BuildsFromABracedListAndFromItsOwnValues) {
  const std::string text = "a text of more than fifteen bytes";
  Params p{int64_t{7}, text, Bytes(std::string("\0x", 2)), Null(), 2.5, true};
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[0], Value(int64_t{7}));
  EXPECT_EQ(p[1], Value(text));
  EXPECT_EQ(p[2], Value(Bytes(std::string("\0x", 2))));
  EXPECT_TRUE(p[3].IsNull());

  // A value taken from the list itself while the list grows.
  Params q{text, int64_t{1}, int64_t{2}, int64_t{3}};
  q.emplace_back(q[0]);
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[4], Value(text));
}

}  // namespace
}  // namespace base::db
