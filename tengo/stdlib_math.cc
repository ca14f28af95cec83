// The math module: Go's math constants and functions over float(compatible) arguments.

#include <cmath>
#include <cstdint>
#include <limits>

#include "tengo/stdlib.h"
#include "tengo/stdlib_support.h"

namespace tengo {

ModuleAttrs MathModule();

namespace {

using R = base::Result<Value>;
using Args = std::span<const Value>;

// Go's Max and Min: NaN wins, and -0 orders below +0.
double GoMax(double x, double y) {
  // +Inf is tested before NaN, so max(+Inf, NaN) is +Inf; only once neither argument is +Inf does
  // any NaN make the result NaN.
  if (std::isinf(x) && x > 0) return x;
  if (std::isinf(y) && y > 0) return y;
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  // x == y is true for +0 against -0 as well, so signbit decides: max(-0, +0) has x = -0 with its
  // sign bit set and returns y = +0.
  if (x == 0 && x == y) return std::signbit(x) ? y : x;
  return x > y ? x : y;
}

// Mirror of GoMax: -Inf wins over NaN, and for min(+0, -0) x has no sign bit, so y = -0 is
// returned.
double GoMin(double x, double y) {
  if (std::isinf(x) && x < 0) return x;
  if (std::isinf(y) && y < 0) return y;
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0 && x == y) return std::signbit(x) ? x : y;
  return x < y ? x : y;
}

// Positive difference: dim(5, 3) is 2 and dim(3, 5) is 0. A NaN difference fails v <= 0 and is
// returned as NaN.
double GoDim(double x, double y) {
  double v = x - y;
  return v <= 0 ? 0 : v;
}

// Go's Pow10: exact powers from two tables, +Inf above 308, 0 below -323.
double Pow10(int64_t n) {
  static constexpr double kSmall[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                      1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                                      1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};
  static constexpr double kBigPos[] = {1e0, 1e32, 1e64, 1e96, 1e128, 1e160, 1e192, 1e224, 1e256, 1e288};
  static constexpr double kBigNeg[] = {1e-0,   1e-32,  1e-64,  1e-96,  1e-128, 1e-160,
                                       1e-192, 1e-224, 1e-256, 1e-288, 1e-320};
  // n splits into a multiple of 32 and a remainder, e.g. n = 70 gives kBigPos[2] * kSmall[6] =
  // 1e64 * 1e6; the top case 308 uses kBigPos[9] * kSmall[20].
  if (n >= 0 && n <= 308) return kBigPos[n / 32] * kSmall[n % 32];
  // Negative n divides instead, e.g. n = -40 gives kBigNeg[1] / kSmall[8] = 1e-32 / 1e8; at -323
  // the index -n / 32 = 10 is the last entry, divided by 1e3.
  if (n < 0 && n >= -323) return kBigNeg[-n / 32] / kSmall[-n % 32];
  // Out of range, positive n overflows to +Inf and negative n underflows to 0.
  return n > 0 ? std::numeric_limits<double>::infinity() : 0;
}

// The C library's cbrt is not correctly rounded (cbrt(27) is not 3); the extended
// precision one rounds to the nearest double as Go's does on exact cubes.
double GoCbrt(double x) { return static_cast<double>(std::cbrt(static_cast<long double>(x))); }

// Zero, NaN and the infinities are answered before std::ilogb, whose results for them are
// implementation-defined, with the int32 extremes (zero gives the minimum, the others the
// maximum).
int64_t GoIlogb(double x) {
  if (x == 0) return std::numeric_limits<int32_t>::min();
  if (std::isnan(x) || std::isinf(x)) return std::numeric_limits<int32_t>::max();
  return std::ilogb(x);
}

// Narrows a script's 64-bit int to the int that jn, yn and ldexp take, saturating instead of
// wrapping: 1 << 40 becomes INT_MAX.
int ClampInt(int64_t n) {
  if (n > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (n < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(n);
}

// A module function name paired with the C function that computes it; MathModule turns each table
// entry into one function of one float(compatible) argument.
struct Unary {
  const char* name;
  double (*fn)(double);
};

struct Binary {
  const char* name;
  double (*fn)(double, double);
};

// Each std function is wrapped in a captureless lambda because the std names are overloaded and
// cannot be taken as a double(double) pointer directly; the lambda converts to one.
const Unary kUnary[] = {
    {"abs", [](double x) { return std::fabs(x); }},     {"acos", [](double x) { return std::acos(x); }},
    {"acosh", [](double x) { return std::acosh(x); }},   {"asin", [](double x) { return std::asin(x); }},
    {"asinh", [](double x) { return std::asinh(x); }},   {"atan", [](double x) { return std::atan(x); }},
    {"atanh", [](double x) { return std::atanh(x); }},   {"cbrt", GoCbrt},
    {"ceil", [](double x) { return std::ceil(x); }},     {"cos", [](double x) { return std::cos(x); }},
    {"cosh", [](double x) { return std::cosh(x); }},     {"erf", [](double x) { return std::erf(x); }},
    {"erfc", [](double x) { return std::erfc(x); }},     {"exp", [](double x) { return std::exp(x); }},
    {"exp2", [](double x) { return std::exp2(x); }},     {"expm1", [](double x) { return std::expm1(x); }},
    {"floor", [](double x) { return std::floor(x); }},   {"gamma", [](double x) { return std::tgamma(x); }},
    {"j0", [](double x) { return ::j0(x); }},            {"j1", [](double x) { return ::j1(x); }},
    {"log", [](double x) { return std::log(x); }},       {"log10", [](double x) { return std::log10(x); }},
    {"log1p", [](double x) { return std::log1p(x); }},   {"log2", [](double x) { return std::log2(x); }},
    {"logb", [](double x) { return std::logb(x); }},     {"sin", [](double x) { return std::sin(x); }},
    {"sinh", [](double x) { return std::sinh(x); }},     {"sqrt", [](double x) { return std::sqrt(x); }},
    {"tan", [](double x) { return std::tan(x); }},       {"tanh", [](double x) { return std::tanh(x); }},
    {"trunc", [](double x) { return std::trunc(x); }},   {"y0", [](double x) { return ::y0(x); }},
    {"y1", [](double x) { return ::y1(x); }},
};

// atan2 takes y before x, and copysign takes the sign from its second argument.
const Binary kBinary[] = {
    {"atan2", [](double y, double x) { return std::atan2(y, x); }},
    {"copysign", [](double x, double s) { return std::copysign(x, s); }},
    {"dim", GoDim},
    {"hypot", [](double p, double q) { return std::hypot(p, q); }},
    {"max", GoMax},
    {"min", GoMin},
    {"mod", [](double x, double y) { return std::fmod(x, y); }},
    {"nextafter", [](double x, double y) { return std::nextafter(x, y); }},
    {"pow", [](double x, double y) { return std::pow(x, y); }},
    {"remainder", [](double x, double y) { return std::remainder(x, y); }},
};

// Float32 limits are widened to double exactly; each .Float and .Int adds one attribute in call
// order through the builder's chained return.
void AddMathConstants(ModuleBuilder& b) {
  b.Float("e", 2.71828182845904523536028747135266249775724709369995957496696763)
      .Float("pi", 3.14159265358979323846264338327950288419716939937510582097494459)
      .Float("phi", 1.61803398874989484820458683436563811772030917980576286213544862)
      .Float("sqrt2", 1.41421356237309504880168872420969807856967187537694807317667974)
      .Float("sqrtE", 1.64872127070012814684865078831848969950802440838090598958898476)
      .Float("sqrtPi", 1.77245385090551602729816748334114518279754945612238712821380779)
      .Float("sqrtPhi", 1.27201964951406896425242246173749149171560804184009624861664038)
      .Float("ln2", 0.693147180559945309417232121458176568075500134360255254120680009)
      .Float("log2E", 1.4426950408889634)
      .Float("ln10", 2.30258509299404568401799145468436420760110148862877297603332790)
      .Float("log10E", 0.4342944819032518)
      .Float("maxFloat32", static_cast<double>(std::numeric_limits<float>::max()))
      .Float("smallestNonzeroFloat32", static_cast<double>(std::numeric_limits<float>::denorm_min()))
      .Float("maxFloat64", std::numeric_limits<double>::max())
      .Float("smallestNonzeroFloat64", std::numeric_limits<double>::denorm_min())
      .Int("maxInt", std::numeric_limits<int64_t>::max())
      .Int("minInt", std::numeric_limits<int64_t>::min())
      .Int("maxInt8", std::numeric_limits<int8_t>::max())
      .Int("minInt8", std::numeric_limits<int8_t>::min())
      .Int("maxInt16", std::numeric_limits<int16_t>::max())
      .Int("minInt16", std::numeric_limits<int16_t>::min())
      .Int("maxInt32", std::numeric_limits<int32_t>::max())
      .Int("minInt32", std::numeric_limits<int32_t>::min())
      .Int("maxInt64", std::numeric_limits<int64_t>::max())
      .Int("minInt64", std::numeric_limits<int64_t>::min());
}

}  // namespace

// Constants go in first, then the functions from both tables, then the functions whose argument or
// result types are not all float.
ModuleAttrs MathModule() {
  ModuleBuilder b;
  AddMathConstants(b);
  for (const Unary& u : kUnary) {
    // Only the function pointer is captured, by value, so the closure does not depend on the table
    // entry after the loop.
    b.Fn(u.name, [fn = u.fn](Args a) -> R {
      ArgReader r(a, 1);
      double x = r.Float(0);
      // ArgReader keeps the first failure, so this one check after all reads covers a wrong count
      // as well as a bad argument.
      if (!r) return r.Failure();
      return Value::Float(fn(x));
    });
  }
  for (const Binary& u : kBinary) {
    b.Fn(u.name, [fn = u.fn](Args a) -> R {
      ArgReader r(a, 2);
      double x = r.Float(0), y = r.Float(1);
      if (!r) return r.Failure();
      return Value::Float(fn(x, y));
    });
  }
  b.Fn("ilogb", [](Args a) -> R {
    ArgReader r(a, 1);
    double x = r.Float(0);
    if (!r) return r.Failure();
    return Value::Int(GoIlogb(x));
  });
  // A sign of zero counts as non-negative, so inf(0) is +Inf; only a negative sign gives -Inf.
  b.Fn("inf", [](Args a) -> R {
    ArgReader r(a, 1);
    int64_t sign = r.Int(0);
    if (!r) return r.Failure();
    return Value::Float(sign >= 0 ? HUGE_VAL : -HUGE_VAL);
  });
  b.Fn("is_inf", [](Args a) -> R {
    ArgReader r(a, 2);
    double x = r.Float(0);
    int64_t sign = r.Int(1);
    if (!r) return r.Failure();
    // sign 0 accepts either infinity, a positive sign only +Inf and a negative sign only -Inf; NaN
    // and finite values are never infinite.
    return Value::Bool((sign >= 0 && x == HUGE_VAL) || (sign <= 0 && x == -HUGE_VAL));
  });
  b.Fn("is_nan", [](Args a) -> R {
    ArgReader r(a, 1);
    double x = r.Float(0);
    if (!r) return r.Failure();
    return Value::Bool(std::isnan(x));
  });
  b.Fn("signbit", [](Args a) -> R {
    ArgReader r(a, 1);
    double x = r.Float(0);
    if (!r) return r.Failure();
    return Value::Bool(std::signbit(x));
  });
  b.Fn("nan", [](Args a) -> R {
    // nan takes no arguments; any argument is a wrong-count failure.
    if (!a.empty()) return WrongArgCount();
    return Value::Float(std::numeric_limits<double>::quiet_NaN());
  });
  // One registration serves both functions; the first letter of the name picks jn or yn when the
  // module is built.
  for (const char* name : {"jn", "yn"}) {
    bool is_j = name[0] == 'j';
    b.Fn(name, [is_j](Args a) -> R {
      ArgReader r(a, 2);
      // ClampInt runs even after a failed read; r.Int then returns 0, and the failure is still
      // caught by the next check.
      int n = ClampInt(r.Int(0));
      double x = r.Float(1);
      if (!r) return r.Failure();
      return Value::Float(is_j ? ::jn(n, x) : ::yn(n, x));
    });
  }
  b.Fn("ldexp", [](Args a) -> R {
    ArgReader r(a, 2);
    double frac = r.Float(0);
    int64_t exp = r.Int(1);
    if (!r) return r.Failure();
    // Clamping the exponent keeps the result: an exponent past INT_MAX or below INT_MIN already
    // overflows or underflows any nonzero frac, as the clamped value does.
    return Value::Float(std::ldexp(frac, ClampInt(exp)));
  });
  b.Fn("pow10", [](Args a) -> R {
    ArgReader r(a, 1);
    int64_t n = r.Int(0);
    if (!r) return r.Failure();
    return Value::Float(Pow10(n));
  });
  return b.Take();
}

}  // namespace tengo
