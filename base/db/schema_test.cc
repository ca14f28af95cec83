/*
 * NormalizeColumnType turns a type, as a migration declares it and as the engine reports it, into
 * text that can be compared. These tables fix which spellings must come out equal and which must
 * stay apart.
 */
#include "base/db/schema.h"

#include <gtest/gtest.h>

namespace base::db {
namespace {

// Case, aliases, each integer type's default display width, a datetime without precision and stray
// spaces must all fold away.
TEST(NormalizeColumnType, SpellingsOfOneTypeCompareEqual) {
  struct Case {
    std::string_view declared;
    std::string_view reported;
  } cases[] = {
      {"int", "int(11)"},
      {"INT", "int(11)"},
      {"integer", "int(11)"},
      {"bigint unsigned", "bigint(20) unsigned"},
      {"smallint", "smallint(6)"},
      {"boolean", "tinyint(1)"},
      {"varchar(64)", "varchar(64)"},
      {"VARCHAR(64)", "varchar(64)"},
      {"datetime(3)", "datetime(3)"},
      {"datetime", "datetime(0)"},
      {"longtext", "longtext"},
      {"varbinary(4096)", "  varbinary(4096) "},
      {"char(36)", "char(36)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    EXPECT_EQ(NormalizeColumnType(c.declared), NormalizeColumnType(c.reported));
  }
}

// A width that is part of the type must remain: tinyint(1) is not tinyint(4), datetime(3) is not
// datetime, and unsigned is not dropped.
TEST(NormalizeColumnType, DifferentTypesStayApart) {
  struct Case {
    std::string_view a;
    std::string_view b;
  } cases[] = {
      {"varchar(32)", "varchar(64)"},
      {"int", "bigint(20)"},
      {"tinyint(4)", "tinyint(1)"},
      {"datetime(3)", "datetime"},
      {"varbinary(4096)", "blob"},
      {"int unsigned", "int(11)"},
      {"longtext", "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_NE(NormalizeColumnType(c.a), NormalizeColumnType(c.b));
  }
}

}  // namespace
}  // namespace base::db
