#include "base/base64.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::string_literals;

TEST(Base64, KnownVectorsBothWays) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},  // the two symbols beyond letters and digits
      {"\x00\x00"s, "AAA="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    auto decoded = Base64Decode(c.text);
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  auto decoded = Base64Decode(Base64Encode(bytes));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bytes);
}

TEST(Base64, DecodeSkipsLineBreaksAnywhere) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"\nZm9vYmE=\r\n", "fooba"},
      {"Zm\n9vYg=\r\n=", "foob"},  // between the two padding signs
      {"Z\rm\r8\n=\n", "fo"},
      {"\r\n\n", ""},
      {"Zm9=", "fo"},  // stray low bits before the padding are ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = Base64Decode(c.text);
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, BadInputNamesTheOffendingByte) {
  struct Case {
    std::string text;
    int offset;
  } cases[] = {
      {"Zm9v!", 4},       // outside the alphabet
      {"Zm 9v", 2},       // blanks are not line breaks
      {"Zm9v\x80", 4},    // not ASCII
      {"Zm9-", 3},        // URL alphabet
      {"Z", 0},           // a lone symbol
      {"Zm9", 0},         // unpadded tail
      {"Zm9vY", 4},       // one symbol into a new quantum
      {"Zg=", 3},         // second "=" missing
      {"Zg=x", 2},        // second "=" wrong
      {"Z===", 1},        // padding after one symbol
      {"====", 0},        // padding only
      {"Zm9v=", 4},       // padding at a quantum's start
      {"Zg==Zg==", 4},    // text after the padding
      {"Zm8=\n\nx", 6},   // text after the padding and line breaks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = Base64Decode(c.text);
    ASSERT_FALSE(decoded) << *decoded;
    EXPECT_EQ(decoded.error().Text(), fmt::format("illegal base64 data at input byte {}", c.offset));
  }
}

TEST(Base64, UrlAndUnpaddedForms) {
  struct Case {
    Base64Form form;
    std::string bytes;
    std::string text;
  } cases[] = {
      {Base64Form::kUrl, "\xfb\xff\xbf", "-_-_"},
      {Base64Form::kUrl, "fo", "Zm8="},
      {Base64Form::kStandardRaw, "fo", "Zm8"},
      {Base64Form::kStandardRaw, "f", "Zg"},
      {Base64Form::kStandardRaw, "foo", "Zm9v"},
      {Base64Form::kUrlRaw, "\xfb\xff", "-_8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.bytes, c.form), c.text);
    auto decoded = Base64Decode(c.text, c.form);
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(*decoded, c.bytes);
  }
  struct Bad {
    Base64Form form;
    std::string text;
    int offset;
  } bad[] = {
      {Base64Form::kUrl, "+/+/", 0},        // standard symbols
      {Base64Form::kStandardRaw, "Zg==", 2},  // padding is a bad byte
      {Base64Form::kStandardRaw, "Zm9vY", 4},  // one symbol into a new quantum
      {Base64Form::kUrlRaw, "Zm9v/", 4},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.text);
    auto decoded = Base64Decode(c.text, c.form);
    ASSERT_FALSE(decoded) << *decoded;
    EXPECT_EQ(decoded.error().Text(), fmt::format("illegal base64 data at input byte {}", c.offset));
  }
}

}  // namespace
}  // namespace base
