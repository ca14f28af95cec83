#include "base/db/value.h"

#include <gtest/gtest.h>

namespace base::db {
namespace {

TEST(Value, ConvertsWhatCallersPass) {
  EXPECT_EQ(Value(7).get(), Value::Variant(int64_t{7}));
  EXPECT_EQ(Value(uint16_t{7}).get(), Value::Variant(int64_t{7}));
  EXPECT_EQ(Value(true).get(), Value::Variant(true));
  EXPECT_EQ(Value("x").get(), Value::Variant(std::string("x")));  // a text, never a bool
  EXPECT_TRUE(Value(std::optional<int>()).IsNull());
  EXPECT_EQ(Value(std::optional<std::string>("y")).get(), Value::Variant(std::string("y")));
  EXPECT_TRUE(Value(Null()).IsNull());
}

TEST(DescribeValue, ShowsValuesShortened) {
  const std::string long_text(300, 'a');
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  struct Case {
    Value value;
    std::string shown;
  } cases[] = {
      {Null(), "NULL"},
      {int64_t{-3}, "-3"},
      {1.5, "1.5"},
      {false, "false"},
      {"it's \"x\"\n", "\"it's \\\"x\\\"\\n\""},
      {long_text, "\"" + std::string(256, 'a') + "\"..."},
      {Bytes(std::string("\x00\xff", 2)), "<2 bytes 00ff>"},
      {Bytes(all_bytes), "<256 bytes 000102030405060708090a0b0c0d0e0f...>"},
      {Bytes(std::string()), "<0 bytes>"},
      {ParseRFC3339("2021-03-04T05:06:07.123Z")->time, "2021-03-04T05:06:07.123Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(DescribeValue(c.value), c.shown);
  }
}

}  // namespace
}  // namespace base::db
