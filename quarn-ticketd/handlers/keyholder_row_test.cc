#include "quarn-ticketd/handlers/keyholder_row.h"

#include <gtest/gtest.h>

namespace quarn_ticketd::handlers {
namespace {

TEST(KeyholderRow, TagsRoundTripThroughTheirText) {
  const struct Case {
    std::optional<std::string> text;
    std::vector<std::string> names;
  } cases[] = {
      {std::nullopt, {}}, {"", {}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {"a,,b,", {"a", "", "b", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(null)"));
    const std::vector<quarn::QuarnTag> tags = SplitTags(c.text);
    ASSERT_EQ(tags.size(), c.names.size());
    for (size_t i = 0; i < tags.size(); ++i) {
      EXPECT_EQ(tags[i].TagId, static_cast<int64_t>(i));
      EXPECT_EQ(tags[i].Name, c.names[i]);
      EXPECT_EQ(tags[i].Colour, 0);
    }
    if (c.text) {
      EXPECT_EQ(JoinTags(tags), *c.text);
    }
  }
  EXPECT_EQ(JoinTags({}), "");
}

TEST(KeyholderRow, RebuildsTheKeyholderFromTheRow) {
  models::TicketKeyholder row{.ID = "U", .CellNo = "082", .Email = "a@b.c", .EmployeeId = "E",
                              .FirstName = "Ann", .LastName = "Lee", .GroupId = 7,
                              .Organization = "Crew", .Tags = "x,y"};
  const quarn::Keyholder k = KeyholderFromRow(row);
  EXPECT_EQ(k.UserId, "U");
  EXPECT_EQ(k.CellNo, "082");
  EXPECT_EQ(k.WorkNo, "");
  EXPECT_EQ(k.Email, "a@b.c");
  EXPECT_EQ(k.EmployeeId, "E");
  EXPECT_EQ(k.GroupId, 7);
  EXPECT_EQ(k.GroupName, "Crew");
  ASSERT_EQ(k.Tags.size(), 2u);
  EXPECT_EQ(k.Tags[1].Name, "y");
}

}  // namespace
}  // namespace quarn_ticketd::handlers
