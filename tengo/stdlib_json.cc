// The json module: encode, decode, indent, html_escape.

#include "tengo/json.h"
#include "tengo/stdlib.h"
#include "tengo/stdlib_support.h"

namespace tengo {

ModuleAttrs JsonModule();

namespace {

using R = base::Result<Value>;
using Args = std::span<const Value>;

// The text of a string or bytes argument; empty when the argument is rejected.
std::string_view TextArg(ArgReader& r, size_t i) {
  if (!r) return {};
  const Value& v = r[i];
  if (v.Is(Type::kString)) return StringOf(v);
  if (v.Is(Type::kBytes)) return v.As<BytesObj>()->b;
  r.Reject(i, "bytes/string");
  return {};
}

R Encode(Args a) {
  ArgReader r(a, 1);
  if (!r) return r.Failure();
  std::string out;
  if (auto st = json::Encode(a[0], out); !st) {
    if (st.error() == ErrStackOverflow) return base::Fail(st.error());
    return ErrorValue(st.error().Text());
  }
  return New<BytesObj>(std::move(out));
}

R Decode(Args a) {
  ArgReader r(a, 1);
  std::string_view s = TextArg(r, 0);
  if (!r) return r.Failure();
  auto v = json::Decode(s);
  if (!v) return ErrorValue(v.error().Text());
  return std::move(*v);
}

R Indent(Args a) {
  ArgReader r(a, 3);
  std::string_view s = TextArg(r, 0);
  std::string prefix = r.String(1);
  std::string indent = r.String(2);
  if (!r) return r.Failure();
  auto out = json::Indent(s, prefix, indent);
  if (!out) return ErrorValue(out.error().Text());
  return New<BytesObj>(std::move(*out));
}

R HtmlEscape(Args a) {
  ArgReader r(a, 1);
  std::string_view s = TextArg(r, 0);
  if (!r) return r.Failure();
  return New<BytesObj>(json::HtmlEscape(s));
}

}  // namespace

ModuleAttrs JsonModule() {
  ModuleBuilder b;
  b.Fn("decode", Decode);
  b.Fn("encode", Encode);
  // The reference names its indent function "encode" too; its errors say so.
  b.Set("indent", New<UserFunctionObj>("encode", Indent));
  b.Fn("html_escape", HtmlEscape);
  return b.Take();
}

}  // namespace tengo
