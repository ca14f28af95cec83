#include "base/db/row_reader.h"

#include <gtest/gtest.h>

namespace base::db {
namespace {

TEST(RowReader, FillsARecordAndKeepsTheFirstFailure) {
  auto columns = std::make_shared<const Columns>(
      std::vector<std::string>{"id", "state", "deleted_at", "flag"}, Zone());
  const Row row(columns, {std::string("m1"), int64_t{8}, NullValue{}, Bits{1}});

  RowReader ok(row);
  EXPECT_EQ(ok.Text("id"), "m1");
  EXPECT_EQ(ok.Int("state"), 8);
  EXPECT_EQ(ok.OptTime("deleted_at"), std::nullopt);
  EXPECT_EQ(ok.BitBool("flag"), true);
  EXPECT_TRUE(ok.Ok());
  EXPECT_TRUE(ok.Status());

  RowReader bad(row);
  EXPECT_EQ(bad.Int("id"), 0);           // a text: fails, gives the empty value
  EXPECT_EQ(bad.Time("deleted_at"), TimePoint());  // NULL: a second failure, not kept
  EXPECT_EQ(bad.Int("state"), 8);        // later reads still read
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Error().Text(), "column \"id\": cannot read a text as an integer");
  EXPECT_EQ(bad.Status().error().Text(), bad.Error().Text());
}

}  // namespace
}  // namespace base::db
