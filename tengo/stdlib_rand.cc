// The rand module: pseudo-random numbers from a seedable source (not cryptographic). The
// sequences are this library's own (not Go's); the same seed gives the same sequence.

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "tengo/stdlib.h"
#include "tengo/stdlib_support.h"

namespace tengo {

ModuleAttrs RandModule();

namespace {

using R = base::Result<Value>;
using Args = std::span<const Value>;

// xoshiro256** seeded through splitmix64.
class Source {
 public:
  explicit Source(int64_t seed) { Seed(seed); }

  // Each state word gets one splitmix64 step from a running counter, so the same seed always
  // rebuilds the same four words and the same sequence.
  void Seed(int64_t seed) {
    uint64_t x = static_cast<uint64_t>(seed);
    for (uint64_t& s : s_) {
      x += 0x9e3779b97f4a7c15ULL;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      s = z ^ (z >> 31);
    }
  }

  uint64_t Next() {
    // The output is taken from s_[1] before the state update below, as xoshiro256** requires.
    uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }

  // Dropping the low bit leaves 63 bits, so the result is never negative.
  int64_t Int63() { return static_cast<int64_t>(Next() >> 1); }
  // The top 53 bits scaled by 2^-53 give a multiple of 2^-53 in [0, 1); 1.0 is never returned.
  double Float() { return static_cast<double>(Next() >> 11) * 0x1p-53; }

  // Uniform in [0, n), n > 0, without modulo bias.
  int64_t Intn(int64_t n) {
    uint64_t un = static_cast<uint64_t>(n);
    // limit is the largest multiple of n that fits; draws at or above it are retried so every
    // remainder is equally likely. For n = 3, UINT64_MAX % 3 is 0, so only UINT64_MAX itself is
    // redrawn.
    uint64_t limit = UINT64_MAX - UINT64_MAX % un;
    uint64_t v;
    do v = Next();
    while (v >= limit);
    return static_cast<int64_t>(v % un);
  }

  // Float() is in [0, 1), so log1p's argument is in (-1, 0] and the result is finite, in [0,
  // +Inf).
  double ExpFloat() { return -std::log1p(-Float()); }

  // Marsaglia's polar method.
  double NormFloat() {
    for (;;) {
      double u = 2 * Float() - 1, v = 2 * Float() - 1, s = u * u + v * v;
      // s must lie strictly inside (0, 1): s = 0 would make log and the division fail. Only u is
      // used, so each accepted pair yields one normal value.
      if (s > 0 && s < 1) return u * std::sqrt(-2 * std::log(s) / s);
    }
  }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

int64_t FreshSeed() {
  std::random_device rd;
  return static_cast<int64_t>((static_cast<uint64_t>(rd()) << 32) ^ rd());
}

void AddFunctions(ModuleBuilder& b, const std::shared_ptr<Source>& src) {
  b.Fn("int", [src](Args a) -> R {
    if (!a.empty()) return WrongArgCount();
    return Value::Int(src->Int63());
  });
  b.Fn("float", [src](Args a) -> R {
    if (!a.empty()) return WrongArgCount();
    return Value::Float(src->Float());
  });
  b.Fn("intn", [src](Args a) -> R {
    ArgReader r(a, 1);
    int64_t n = r.Int(0);
    if (!r) return r.Failure();
    // intn needs n > 0 because Intn divides by n; zero or less fails the run.
    if (n <= 0) return base::Fail(base::Error("invalid argument to Int63n"));
    return Value::Int(src->Intn(n));
  });
  b.Fn("exp_float", [src](Args a) -> R {
    if (!a.empty()) return WrongArgCount();
    return Value::Float(src->ExpFloat());
  });
  b.Fn("norm_float", [src](Args a) -> R {
    if (!a.empty()) return WrongArgCount();
    return Value::Float(src->NormFloat());
  });
  b.Fn("perm", [src](Args a) -> R {
    ArgReader r(a, 1);
    int64_t n = r.Int(0);
    if (!r) return r.Failure();
    // n is bounded to [0, 2^32] before the array is allocated.
    if (n < 0 || n > (int64_t{1} << 32)) return base::Fail(base::Error("invalid argument to Perm"));
    std::vector<Value> items(static_cast<size_t>(n));
    // Inside-out shuffle: value i goes to a random slot j <= i and what was at j moves to slot i;
    // when j == i the first assignment copies a slot onto itself before it is overwritten.
    for (int64_t i = 0; i < n; ++i) {
      int64_t j = src->Intn(i + 1);
      items[i] = items[j];
      items[j] = Value::Int(i);
    }
    return New<ArrayObj>(std::move(items));
  });
  b.Fn("seed", [src](Args a) -> R {
    ArgReader r(a, 1);
    int64_t s = r.Int(0);
    if (!r) return r.Failure();
    src->Seed(s);
    return Value();
  });
  b.Fn("read", [src](Args a) -> R {
    ArgReader r(a, 1);
    // Only an exact bytes value is accepted, because it is filled in place; each byte is the top 8
    // bits of one draw, and the count written is returned.
    if (r && !a[0].Is(Type::kBytes)) r.Reject("first", "bytes", "");
    if (!r) return r.Failure();
    std::string& buf = a[0].As<BytesObj>()->b;
    for (char& c : buf) c = static_cast<char>(src->Next() >> 56);
    return Value::Int(static_cast<int64_t>(buf.size()));
  });
}

}  // namespace

ModuleAttrs RandModule() {
  ModuleBuilder b;
  // One source, seeded from std::random_device, is shared by every top-level function through the
  // shared_ptr, so seed affects all of them.
  AddFunctions(b, std::make_shared<Source>(FreshSeed()));
  b.Fn("rand", [](Args a) -> R {
    ArgReader r(a, 1);
    int64_t seed = r.Int(0);
    if (!r) return r.Failure();
    ModuleBuilder own;
    // rand(seed) builds a separate set of the same functions over its own source and returns them
    // as a map, leaving the module's source untouched.
    AddFunctions(own, std::make_shared<Source>(seed));
    return own.TakeMap();
  });
  return b.Take();
}

}  // namespace tengo
