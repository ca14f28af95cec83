/*
 * Checks FormatFloat against the texts Go prints. It covers binary and hex forms, single
 * precision, hex rounding that carries into the exponent, zero, a 30-digit precision, an unknown
 * format byte and NaN.
 */
#include "tengo/go_text.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tengo {
namespace {

TEST(GoTextTest, FormatFloat) {
  struct Case {
    double v;
    char fmt;
    int prec, bits;
    const char* want;
  } cases[] = {
      {1.0, 'b', -1, 64, "4503599627370496p-52"},
      {0.1, 'b', -1, 32, "13421773p-27"},
      {5e-324, 'b', -1, 64, "1p-1074"},
      {1.5, 'x', -1, 64, "0x1.8p+00"},
      {-3.25, 'X', -1, 64, "-0X1.AP+01"},
      {1.0 / 3, 'x', 2, 64, "0x1.55p-02"},
      {1.96875, 'x', 0, 64, "0x1p+01"},  // rounding carries into the exponent
      {0.0, 'x', -1, 64, "0x0p+00"},
      {1e300, 'x', -1, 64, "0x1.7e43c8800759cp+996"},
      {0.1, 'g', -1, 32, "0.1"},
      {1e40, 'g', -1, 32, "+Inf"},
      {1.0 / 3, 'e', 30, 64, "3.333333333333333148296162562474e-01"},
      {1.5, 'z', -1, 64, "%z"},
      {NAN, 'x', -1, 64, "NaN"},
  };
  for (const Case& c : cases) {
    // Labels each failure with its expected text, since several cases share an input value.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec, c.bits), c.want);
  }
}

}  // namespace
}  // namespace tengo
