// The base64 and hex modules. Their functions are nameless (type name "user-function:").

#include <fmt/format.h>

#include "base/base64.h"
#include "tengo/errors.h"
#include "tengo/go_text.h"
#include "tengo/stdlib.h"
#include "tengo/stdlib_encoding.h"
#include "tengo/unicode.h"
#include "tengo/value_ops.h"

namespace tengo {
namespace {

using Args = std::span<const Value>;

// encode(bytes~) -> string
template <class F>
HostFunction Encoder(F encode) {
  // Requires exactly one argument, read as bytes by BytesArg; argument faults and encoded text
  // longer than kMaxStringSize fail the run instead of returning a value.
  return [encode](Args args) -> base::Result<Value> {
    if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
    auto b = BytesArg(args, 0);
    if (!b) return base::Fail(b.error());
    std::string s = encode(*b);
    if (s.size() > kMaxStringSize) return base::Fail(ErrStringLimit);
    return NewString(std::move(s));
  };
}

// decode(string~) -> bytes, or an error value with the decoder's text
template <class F>
HostFunction Decoder(F decode) {
  return [decode](Args args) -> base::Result<Value> {
    if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
    auto s = StringArg(args, 0);
    if (!s) return base::Fail(s.error());
    // A decoding fault goes back to the script as an error value it can test, not as a failed run;
    // argument faults still fail the run.
    base::Result<std::string> b = decode(*s);
    if (!b) return ErrorValue(b.error().Text());
    return New<BytesObj>(std::move(*b));
  };
}

// Go's %#U of a byte taken as a code point: "U+007A 'z'", the character only when printable.
std::string ByteAsRune(unsigned char c) {
  // For 'z' (0x7A) this gives U+007A 'z'; for byte 0, which is not printable, only U+0000.
  std::string out = fmt::format("U+{:04X}", c);
  if (IsPrintable(c)) {
    out += " '";
    AppendRune(out, c);
    out += "'";
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

base::Result<std::string> HexDecode(std::string_view s) {
  auto invalid = [](char c) { return base::Errorf("encoding/hex: invalid byte: {}", ByteAsRune(static_cast<unsigned char>(c))); };
  std::string out;
  out.reserve(s.size() / 2);
  // j points at the second digit of each pair and stops past the last full pair, so for an odd
  // length s[j - 1] is the lone last byte; for "abc", ab becomes 0xAB, then j is 3 and c is
  // checked before the odd-length error.
  size_t j = 1;
  for (; j < s.size(); j += 2) {
    int a = HexValue(s[j - 1]);
    int b = HexValue(s[j]);
    if (a < 0) return base::Fail(invalid(s[j - 1]));
    if (b < 0) return base::Fail(invalid(s[j]));
    out.push_back(static_cast<char>(a << 4 | b));
  }
  if (s.size() % 2 == 1) {
    // A bad last byte is the earlier fault, so it is named before the odd length.
    if (HexValue(s[j - 1]) < 0) return base::Fail(invalid(s[j - 1]));
    return base::Fail(base::Error("encoding/hex: odd length hex string"));
  }
  return out;
}

std::string HexEncode(std::string_view b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (char c : b) {
    // The high nibble comes first, then the low one, in lowercase: byte 0xFB becomes fb.
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

}  // namespace

ModuleAttrs Base64Module() {
  ModuleAttrs m;
  struct Form {
    const char* encode;
    const char* decode;
    base::Base64Form form;
  };
  // The four variants cover the standard and URL alphabets, each padded or raw, and each gets an
  // encode and a decode function.
  for (Form f : {Form{"encode", "decode", base::Base64Form::kStandard},
                 Form{"raw_encode", "raw_decode", base::Base64Form::kStandardRaw},
                 Form{"url_encode", "url_decode", base::Base64Form::kUrl},
                 Form{"raw_url_encode", "raw_url_decode", base::Base64Form::kUrlRaw}}) {
    // form is copied out so each lambda captures its own variant by value.
    base::Base64Form form = f.form;
    AddFunction(m, f.encode, Encoder([form](std::string_view b) { return base::Base64Encode(b, form); }), true);
    AddFunction(m, f.decode, Decoder([form](std::string_view s) { return base::Base64Decode(s, form); }), true);
  }
  return m;
}

ModuleAttrs HexModule() {
  ModuleAttrs m;
  AddFunction(m, "encode", Encoder(HexEncode), true);
  AddFunction(m, "decode", Decoder(HexDecode), true);
  return m;
}

}  // namespace tengo
