/*
 * Tests each hex or base64 expression with testing::RunCases, which wraps it in fmt.print after
 * importing both modules. Decode faults must print as error values, while encodings print as
 * strings.
 */
#include "tengo/stdlib_encoding.h"

#include <gtest/gtest.h>

#include "tengo/testing.h"

namespace tengo {
namespace {

TEST(EncodingTest, DecodeErrorsAreErrorValues) {
  // In raw form QQ= fails at the = at byte 2; the padded form accepts the = and fails at byte 3,
  // where the group ends short.
  const testing::Case cases[] = {
      {"hex.decode(\"0g\")", "error: \"encoding/hex: invalid byte: U+0067 'g'\""},
      {"hex.decode(\"\\x00\")", "error: \"encoding/hex: invalid byte: U+0000\""},
      {"hex.decode(\"abc\")", "error: \"encoding/hex: odd length hex string\""},
      {"hex.decode(\"ab!\")", "error: \"encoding/hex: invalid byte: U+0021 '!'\""},
      {"base64.raw_decode(\"QQ=\")", "error: \"illegal base64 data at input byte 2\""},
      {"base64.decode(\"QQ=\")", "error: \"illegal base64 data at input byte 3\""},
      {"base64.url_decode(\"+/+/\")", "error: \"illegal base64 data at input byte 0\""},
      {"[base64.raw_url_encode(bytes(\"\\xfb\\xff\")), base64.encode(\"5\")]",
       "[\"-_8\", \"NQ==\"]"},
  };
  testing::RunCases(cases,
                    "hex := import(\"hex\"); base64 := import(\"base64\"); "
                    "import(\"fmt\").print(",
                    ")");
}

}  // namespace
}  // namespace tengo
