#include "base/db/row.h"

#include <limits>

#include <gtest/gtest.h>

namespace base::db {
namespace {

Row makeRow(std::vector<std::pair<std::string, Cell>> columns) {
  auto names = std::make_shared<Columns>();
  std::vector<Cell> cells;
  for (auto& [name, cell] : columns) {
    names->names.push_back(name);
    cells.push_back(cell);
  }
  return Row(names, std::move(cells));
}

TEST(Row, ReadsEachKindAndConvertsOnlyExactly) {
  const TimePoint t = ParseRFC3339("2021-03-04T05:06:07.123Z")->time;
  const Row row = makeRow({{"int", int64_t{-7}},
                           {"big", uint64_t{18446744073709551615u}},
                           {"real", 2.5},
                           {"text", std::string("a\0b", 3)},
                           {"decimal", std::string("12")},
                           {"when", t},
                           {"when_text", std::string("2021-03-04 05:06:07.123")},
                           {"bit1", Bits{1}},
                           {"bit0", Bits{0}},
                           {"bit2", Bits{2}},
                           {"null", NullValue{}}});
  EXPECT_EQ(row.Int("int").value(), -7);
  EXPECT_EQ(row.Int("decimal").value(), 12);
  EXPECT_EQ(row.Double("int").value(), -7.0);
  EXPECT_EQ(row.Double("real").value(), 2.5);
  EXPECT_EQ(row.Double("decimal").value(), 12.0);
  EXPECT_EQ(row.Text("text").value(), std::string("a\0b", 3));
  EXPECT_EQ(row.Text("int").value(), "-7");
  EXPECT_EQ(row.Bytes("text").value(), std::string("a\0b", 3));
  EXPECT_EQ(row.Time("when").value(), t);
  EXPECT_EQ(row.Time("when_text").value(), t);
  EXPECT_EQ(row.BitBool("bit1").value(), true);
  EXPECT_EQ(row.BitBool("bit0").value(), false);
  EXPECT_EQ(row.BitBool("bit2").value(), false);  // only 1 is true
  EXPECT_EQ(row.BitBool("int").value(), false);
  EXPECT_EQ(row.BitBool("null").value(), std::nullopt);
  EXPECT_EQ(row.Bool("bit2").value(), true);
  EXPECT_EQ(row.OptInt("null").value(), std::nullopt);
  EXPECT_EQ(row.OptText("null").value(), std::nullopt);
  EXPECT_EQ(row.OptTime("null").value(), std::nullopt);
  EXPECT_EQ(row.OptInt("int").value(), -7);
  EXPECT_TRUE(row.IsNull("null").value());

  struct Case {
    Result<int64_t> got;
    const char* error;
  } errors[] = {
      {row.Int("null"), "column \"null\" is NULL"},
      {row.Int("missing"), "no column \"missing\" in the result"},
      {row.Int("text"), "column \"text\": cannot read a text as an integer"},
      {row.Int("real"), "column \"real\": cannot read a double as an integer"},
      {row.Int("big"), "column \"big\": cannot read an integer beyond the signed 64-bit range as an integer"},
      {row.Int("when"), "column \"when\": cannot read a point in time as an integer"},
  };
  for (const Case& c : errors) {
    SCOPED_TRACE(c.error);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().Text(), c.error);
  }
  EXPECT_EQ(row.Time("text").error().Text(), "column \"text\": cannot read a text as a point in time");
  EXPECT_EQ(row.Bytes("int").error().Text(), "column \"int\": cannot read an integer as bytes");
}

}  // namespace
}  // namespace base::db
