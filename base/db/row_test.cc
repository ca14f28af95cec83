/*
 * Tests for Row and RowBuilder. Each test builds rows through makeRow or a RowBuilder, then checks
 * the typed accessors against expected values and exact error texts. They cover name look-up with
 * a repeated name in narrow and wide results, every cell kind with the conversions that are
 * allowed and refused, copies and moves between rows kept inline and on the heap, and building
 * over a used row with the announced text size too small, too large or exact.
 */
#include "base/db/row.h"

#include <limits>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace base::db {
namespace {

// Splits the pairs into column names (default Zone) and one cell per column, keeping their order;
// repeated names are kept as given.
Row makeRow(std::vector<std::pair<std::string, Cell>> columns) {
  std::vector<std::string> names;
  std::vector<Cell> cells;
  for (auto& [name, cell] : columns) {
    names.push_back(name);
    cells.push_back(cell);
  }
  return Row(std::make_shared<const Columns>(std::move(names), Zone()), std::move(cells));
}

TEST(Row, FindsTheFirstColumnOfANameInNarrowAndWideResults) {
  // A join can give two columns one name ("SELECT a.id, b.id"); the first is the one read.
  for (int width : {3, 8, 9, 40}) {
    SCOPED_TRACE(width);
    std::vector<std::pair<std::string, Cell>> columns;
    // Names run down from c{width} to c3 with values 0 up to width-3, so name order is the reverse
    // of column order; at width 3 the only one is c3, valued 0, which both later reads then check.
    for (int i = 0; i < width - 2; ++i) columns.emplace_back(fmt::format("c{}", width - i), int64_t{i});
    // "id" ends up at index 1 and at the last index, so whichever search the width selects, 100
    // must be found and 200 never.
    columns.emplace(columns.begin() + 1, "id", int64_t{100});
    columns.emplace_back("id", int64_t{200});
    const Row row = makeRow(columns);
    EXPECT_EQ(row.Int("id").value(), 100);
    EXPECT_EQ(row.Int(fmt::format("c{}", width)).value(), 0);
    EXPECT_EQ(row.Int(fmt::format("c{}", 3)).value(), width - 3);
    // An empty name, a prefix of "id", a longer name, one below the c names and one after all of
    // them in name order.
    for (const char* missing : {"", "i", "idd", "c0", "zz"}) {
      EXPECT_EQ(row.Int(missing).error().Text(), fmt::format("no column \"{}\" in the result", missing));
    }
  }
}

TEST(Row, ReadsEachKindAndConvertsOnlyExactly) {
  // "when_text" is the same instant as `t` written as DATETIME text, so it must read back equal to
  // the TimePoint cell under the default Zone.
  const TimePoint t = ParseRFC3339("2021-03-04T05:06:07.123Z")->time;
  // "big" is the largest uint64_t, beyond the int64 range, so it is kept as an unsigned cell.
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
  // An integer reads like a bit: -7 is not 1, so false.
  EXPECT_EQ(row.BitBool("int").value(), false);
  EXPECT_EQ(row.BitBool("null").value(), std::nullopt);
  // Bool takes any non-zero as true, so BIT value 2 is true here though BitBool gives false.
  EXPECT_EQ(row.Bool("bit2").value(), true);
  EXPECT_EQ(row.OptInt("null").value(), std::nullopt);
  EXPECT_EQ(row.OptText("null").value(), std::nullopt);
  EXPECT_EQ(row.OptTime("null").value(), std::nullopt);
  EXPECT_EQ(row.OptInt("int").value(), -7);
  EXPECT_TRUE(row.IsNull("null").value());

  // Each result is computed when the table is built; the loop then checks that every one failed
  // with exactly its text.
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
  // "a\0b" is not a DATETIME text, so the text-to-time conversion refuses it.
  EXPECT_EQ(row.Time("text").error().Text(), "column \"text\": cannot read a text as a point in time");
  // Text turns an integer into decimal text, but Bytes refuses it.
  EXPECT_EQ(row.Bytes("int").error().Text(), "column \"int\": cannot read an integer as bytes");
}

// The row holds two 16-byte CellSlots: with a 1-byte text that is 33 bytes, inside
// RowBytes::kInline (96); with 300 it is 332, on the heap.
TEST(Row, CopiesAndMovesKeepNarrowAndWideRowsWhole) {
  // A narrow row is kept inside the object, a wide one on the heap: every way between them.
  auto make = [](size_t length) {
    return makeRow({{"id", int64_t{7}}, {"text", std::string(length, 'x')}});
  };
  for (size_t from : {size_t{1}, size_t{300}}) {
    for (size_t to : {size_t{1}, size_t{300}}) {
      SCOPED_TRACE(testing::Message() << from << " to " << to);
      const Row source = make(from);
      Row copy = source;
      Row moved = std::move(copy);
      Row assigned = make(to);
      // Copy-assigns a row that was itself moved into, over one of the other size.
      assigned = moved;
      EXPECT_EQ(assigned.Text("text").value(), std::string(from, 'x'));
      Row move_assigned = make(to);
      move_assigned = std::move(moved);
      EXPECT_EQ(move_assigned.Text("text").value(), std::string(from, 'x'));
      EXPECT_EQ(move_assigned.Int("id").value(), 7);
      // The source must be untouched by all the copies and moves made from it.
      EXPECT_EQ(source.Text("text").value(), std::string(from, 'x'));
    }
  }
}

// Reuses one Row, so each case is built over the bytes the previous case left, inline or on the
// heap.
TEST(RowBuilder, MakesWholeRowsWhateverRoomWasAnnounced) {
  // The engines announce the bytes of a row's texts as a guess from the last row.
  auto columns = std::make_shared<const Columns>(std::vector<std::string>{"a", "b", "c"}, Zone());
  const std::string big(1000, 'b');
  struct Case {
    size_t announced;
    std::vector<std::string> texts;
  } cases[] = {{0, {"x", big}}, {5000, {"x", "y"}}, {2, {big, big}}, {1001, {big, "z"}}};
  // A default Row has no Columns: size() is 0 and every read fails.
  Row row;  // a row of no columns, then each case made over the last one
  EXPECT_FALSE(row.Int("a").has_value());
  EXPECT_EQ(row.size(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    RowBuilder b(row, columns, c.announced);
    for (const std::string& t : c.texts) b.Text(t);
    b.Finish();  // "c" not given: NULL
    EXPECT_EQ(row.Text("a").value(), c.texts[0]);
    EXPECT_EQ(row.Bytes("b").value(), c.texts[1]);
    EXPECT_TRUE(row.IsNull("c").value());
  }
}

}  // namespace
}  // namespace base::db
