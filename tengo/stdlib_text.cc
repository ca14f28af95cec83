// The text module: Go's strings and strconv functions over script values (the regular
// expressions are in stdlib_text_regexp.cc).

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "tengo/errors.h"
#include "tengo/go_strconv.h"
#include "tengo/go_strings.h"
#include "tengo/go_text.h"
#include "tengo/module_args.h"
#include "tengo/stdlib_text.h"
#include "tengo/value_ops.h"

namespace tengo {
namespace {

using Args = std::span<const Value>;

// Fails the run with ErrStringLimit when a computed string is longer than kMaxStringSize, and
// otherwise wraps it as a string value.
base::Result<Value> StringResult(std::string s) {
  if (s.size() > kMaxStringSize) return base::Fail(ErrStringLimit);
  return NewString(std::move(s));
}

// Copies each view into its own string value, so the array does not depend on the text the views
// point into.
Value StringArray(const std::vector<std::string_view>& pieces) {
  std::vector<Value> items;
  items.reserve(pieces.size());
  for (std::string_view p : pieces) items.push_back(NewString(p));
  return New<ArrayObj>(std::move(items));
}

// The pieces of GoSplit as an array of strings, made as they come.
Value SplitArray(std::string_view s, std::string_view sep, int64_t n, bool after) {
  std::vector<Value> items;
  // GoSplit passes the total piece count with each piece. Reserving on the first call sizes the
  // vector once.
  GoSplit(s, sep, n, after, [&items](size_t count, std::string_view piece) {
    if (items.empty()) items.reserve(count);
    items.push_back(NewString(piece));
  });
  return New<ArrayObj>(std::move(items));
}

// The text of argument i as StringArg reads it: a string argument is read where it is,
// another kind's string form is kept in `held`.
base::Result<std::string_view> TextArg(Args args, size_t i, std::string& held) {
  // The view returned points either into the argument's own string or into `held`. It is valid
  // only while both live, so each caller declares `held` in its own scope.
  if (i < args.size() && args[i].Is(Type::kString)) return StringOf(args[i]);
  auto s = StringArg(args, i);
  if (!s) return base::Fail(s.error());
  held = std::move(*s);
  return std::string_view(held);
}

// f(string~) -> string
template <class F>
HostFunction OneString(F f) {
  return [f](Args args) -> base::Result<Value> {
    // The count is checked before the types, so a wrong count is reported even when the types are
    // also wrong.
    if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
    std::string held;
    auto s = TextArg(args, 0, held);
    if (!s) return base::Fail(s.error());
    // f may return a view or a string. Copying it before StringResult lets the limit check apply
    // to either.
    return StringResult(std::string(f(*s)));
  };
}

// f(string~, string~) -> whatever Wrap makes of f's result
template <class F, class Wrap>
HostFunction TwoStrings(F f, Wrap wrap) {
  return [f, wrap](Args args) -> base::Result<Value> {
    if (auto st = WantArgs(args, 2); !st) return base::Fail(st.error());
    std::string held0, held1;
    auto s0 = TextArg(args, 0, held0);
    if (!s0) return base::Fail(s0.error());
    auto s1 = TextArg(args, 1, held1);
    if (!s1) return base::Fail(s1.error());
    // The wrap runs while held0 and held1 still exist, because f's result may be a view into them
    // (as with the trim functions).
    return wrap(f(*s0, *s1));
  };
}

// The wraps turn f's plain result into the function's return value. AsString copies the view it
// gets, so nothing returned points into a temporary `held` string.
auto AsInt = [](int64_t v) -> base::Result<Value> { return Value::Int(v); };
auto AsBool = [](bool v) -> base::Result<Value> { return Value::Bool(v); };
auto AsString = [](std::string_view v) -> base::Result<Value> { return StringResult(std::string(v)); };

// split_n(s, sep, n) and split_after_n.
HostFunction SplitN(bool after) {
  // The arguments are read by copy with StringArg, and n goes unchanged to GoSplit.
  return [after](Args args) -> base::Result<Value> {
    if (auto st = WantArgs(args, 3); !st) return base::Fail(st.error());
    auto s = StringArg(args, 0);
    if (!s) return base::Fail(s.error());
    auto sep = StringArg(args, 1);
    if (!sep) return base::Fail(sep.error());
    auto n = IntArg(args, 2);
    if (!n) return base::Fail(n.error());
    return SplitArray(*s, *sep, *n, after);
  };
}

base::Result<Value> Join(Args args) {
  if (auto st = WantArgs(args, 2); !st) return base::Fail(st.error());
  // Both array kinds are read through ArrayObj's items. Any other kind fails as the "first"
  // argument.
  if (!args[0].Is(Type::kArray) && !args[0].Is(Type::kImmutableArray)) {
    return base::Fail(InvalidArgumentType("first", "array", TypeName(args[0])));
  }
  const std::vector<Value>& items = args[0].As<ArrayObj>()->items;
  // Strings are read where they are; only the other kinds get a text of their own (in a
  // deque, which keeps them in place as it grows).
  std::deque<std::string> converted;
  std::vector<std::string_view> parts;
  parts.reserve(items.size());
  size_t total = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].Is(Type::kString)) {
      parts.push_back(StringOf(items[i]));
    } else if (auto s = ToStringConv(items[i])) {
      parts.push_back(converted.emplace_back(std::move(*s)));
    } else {
      // The error names the element, so an unconvertible third element is reported as first[2].
      return base::Fail(InvalidArgumentType(fmt::format("first[{}]", i), "string(compatible)", TypeName(items[i])));
    }
    total += parts.back().size();
  }
  auto sep = StringArg(args, 1);
  if (!sep) return base::Fail(sep.error());
  // The sum is done in long double so a huge separator times the piece count cannot wrap size_t
  // before the comparison. For example, 3 parts of 2 bytes with a 1-byte separator need 6 + 1 * 2
  // = 8 bytes.
  if (!parts.empty() && static_cast<long double>(total) + static_cast<long double>(sep->size()) * static_cast<long double>(parts.size() - 1) >
                            static_cast<long double>(kMaxStringSize)) {
    return base::Fail(ErrStringLimit);
  }
  // The exact final size is given up front. With no parts the size is 0 and the result is "".
  StringObj* out = StringObj::Make({}, total + sep->size() * (parts.empty() ? 0 : parts.size() - 1));
  Value result = Value::Obj(out);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out->Append(*sep);
    out->Append(parts[i]);
  }
  return result;
}

base::Result<Value> Repeat(Args args) {
  if (auto st = WantArgs(args, 2); !st) return base::Fail(st.error());
  auto s = StringArg(args, 0);
  if (!s) return base::Fail(s.error());
  auto n = IntArg(args, 1);
  if (!n) return base::Fail(n.error());
  if (*n < 0) return base::Fail(base::Error("strings: negative Repeat count"));
  // Returning here for an empty s also keeps the division below from dividing by zero.
  if (s->empty() || *n == 0) return NewString("");
  // The comparison uses division so that n * size cannot overflow. With a 4-byte s, any n above
  // kMaxStringSize / 4 is refused.
  if (!s->empty() && static_cast<uint64_t>(*n) > kMaxStringSize / s->size()) return base::Fail(ErrStringLimit);
  RequireMemoryRoom(s->size() * static_cast<size_t>(*n));
  std::string out;
  out.reserve(s->size() * static_cast<size_t>(*n));
  for (int64_t i = 0; i < *n; ++i) out += *s;
  return NewString(std::move(out));
}

// The first three arguments are read as strings. GoReplace is given the size limit and returns
// nothing when the result would exceed it.
base::Result<Value> Replace(Args args) {
  if (auto st = WantArgs(args, 4); !st) return base::Fail(st.error());
  auto s = StringArgs(args, 3);
  if (!s) return base::Fail(s.error());
  auto n = IntArg(args, 3);
  if (!n) return base::Fail(n.error());
  auto out = GoReplace((*s)[0], (*s)[1], (*s)[2], *n, kMaxStringSize);
  if (!out) return base::Fail(ErrStringLimit);
  return NewString(std::move(*out));
}

// Offsets are in bytes, and hi defaults to the length. lo > hi fails before clamping, and then
// both ends are clamped to 0..len. For example, substr("hello", -3, 2) clamps to 0..2 and gives
// "he", and substr("hello", 1, 99) gives "ello".
base::Result<Value> Substr(Args args) {
  if (auto st = WantArgs(args, 2, 3); !st) return base::Fail(st.error());
  auto s = StringArg(args, 0);
  if (!s) return base::Fail(s.error());
  auto lo = IntArg(args, 1);
  if (!lo) return base::Fail(lo.error());
  auto len = static_cast<int64_t>(s->size());
  int64_t hi = len;
  if (args.size() == 3) {
    auto h = IntArg(args, 2);
    if (!h) return base::Fail(h.error());
    hi = *h;
  }
  if (*lo > hi) return base::Fail(ErrInvalidIndexType);
  int64_t from = std::clamp<int64_t>(*lo, 0, len);
  int64_t to = std::clamp<int64_t>(hi, 0, len);
  return NewString(s->substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

// pad_left(s, n[, pad]) and pad_right: repetitions of pad cut at the far end.
HostFunction Pad(bool left) {
  return [left](Args args) -> base::Result<Value> {
    if (auto st = WantArgs(args, 2, 3); !st) return base::Fail(st.error());
    auto s = StringArg(args, 0);
    if (!s) return base::Fail(s.error());
    auto n = IntArg(args, 1);
    if (!n) return base::Fail(n.error());
    // Lengths are in bytes. A string already at least n bytes long, or an empty pad, comes back
    // unchanged.
    if (*n > static_cast<int64_t>(kMaxStringSize)) return base::Fail(ErrStringLimit);
    if (static_cast<int64_t>(s->size()) >= *n) return NewString(std::move(*s));
    std::string pad = " ";
    if (args.size() == 3) {
      auto p = StringArg(args, 2);
      if (!p) return base::Fail(p.error());
      pad = std::move(*p);
    }
    if (pad.empty()) return NewString(std::move(*s));
    auto fill = static_cast<size_t>(*n) - s->size();
    RequireMemoryRoom(static_cast<size_t>(*n));
    std::string out;
    out.reserve(static_cast<size_t>(*n));
    if (!left) out += *s;
    // Left padding ends with a whole pad next to s; right padding starts with one.
    size_t phase = left ? (pad.size() - fill % pad.size()) % pad.size() : 0;
    for (size_t i = 0; i < fill; ++i) out.push_back(pad[(phase + i) % pad.size()]);
    if (left) out += *s;
    return NewString(std::move(out));
  };
}

// A string that does not parse gives an error value and the run goes on, unlike parse_int, which
// fails the run.
base::Result<Value> Atoi(Args args) {
  if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
  auto s = StringArg(args, 0);
  if (!s) return base::Fail(s.error());
  auto n = GoAtoi(*s);
  if (!n) return ErrorValue(n.error().Text());
  return Value::Int(*n);
}

base::Result<Value> Itoa(Args args) {
  if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
  auto n = IntArg(args, 0);
  if (!n) return base::Fail(n.error());
  return NewString(std::to_string(*n));
}

base::Result<Value> FormatBool(Args args) {
  if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
  // Only a bool is accepted here, with no conversion from other kinds.
  auto b = TypedArg(args, 0, Type::kBool, "bool");
  if (!b) return base::Fail(b.error());
  return NewString(b->AsBool() ? "true" : "false");
}

base::Result<Value> FormatFloatFn(Args args) {
  if (auto st = WantArgs(args, 4); !st) return base::Fail(st.error());
  auto f = TypedArg(args, 0, Type::kFloat, "float");
  if (!f) return base::Fail(f.error());
  auto format = StringArg(args, 1);
  if (!format) return base::Fail(format.error());
  auto prec = IntArg(args, 2);
  if (!prec) return base::Fail(prec.error());
  auto bits = IntArg(args, 3);
  if (!bits) return base::Fail(bits.error());
  // All four arguments are read before the format and bitSize checks. Only the first byte of the
  // format is used, and a negative precision becomes -1.
  if (format->empty()) return base::Fail(InvalidArgumentType("second", "string(compatible)", "string"));
  if (*bits != 32 && *bits != 64) return base::Fail(base::Error("strconv: illegal AppendFloat/FormatFloat bitSize"));
  // The digits asked for must fit in a string.
  if (*prec > static_cast<int64_t>(kMaxStringSize) - 400) return base::Fail(ErrStringLimit);
  int p = *prec < 0 ? -1 : static_cast<int>(*prec);
  return NewString(FormatFloat(f->AsFloat(), (*format)[0], p, static_cast<int>(*bits)));
}

base::Result<Value> FormatInt(Args args) {
  if (auto st = WantArgs(args, 2); !st) return base::Fail(st.error());
  auto i = TypedArg(args, 0, Type::kInt, "int");
  if (!i) return base::Fail(i.error());
  auto b = TypedArg(args, 1, Type::kInt, "int");
  if (!b) return base::Fail(b.error());
  // Both arguments must be ints, and a base outside 2..36 fails the run.
  if (b->AsInt() < 2 || b->AsInt() > 36) return base::Fail(base::Error("strconv: illegal AppendInt/FormatInt base"));
  return NewString(GoFormatInt(i->AsInt(), static_cast<int>(b->AsInt())));
}

base::Result<Value> ParseBool(Args args) {
  if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
  // The parse functions take only a string argument, and a parse error fails the run.
  auto s = TypedArg(args, 0, Type::kString, "string");
  if (!s) return base::Fail(s.error());
  auto b = GoParseBool(StringOf(*s));
  if (!b) return base::Fail(b.error());
  return Value::Bool(*b);
}

base::Result<Value> ParseFloat(Args args) {
  if (auto st = WantArgs(args, 2); !st) return base::Fail(st.error());
  auto s = TypedArg(args, 0, Type::kString, "string");
  if (!s) return base::Fail(s.error());
  auto bits = IntArg(args, 1);
  if (!bits) return base::Fail(bits.error());
  // bitSize is passed to GoParseFloat as given.
  auto f = GoParseFloat(StringOf(*s), *bits);
  if (!f) return base::Fail(f.error());
  return Value::Float(*f);
}

base::Result<Value> ParseInt(Args args) {
  if (auto st = WantArgs(args, 3); !st) return base::Fail(st.error());
  auto s = TypedArg(args, 0, Type::kString, "string");
  if (!s) return base::Fail(s.error());
  auto base_arg = IntArg(args, 1);
  if (!base_arg) return base::Fail(base_arg.error());
  auto bits = IntArg(args, 2);
  if (!bits) return base::Fail(bits.error());
  auto n = GoParseInt(StringOf(*s), *base_arg, *bits);
  if (!n) return base::Fail(n.error());
  return Value::Int(*n);
}

base::Result<Value> Unquote(Args args) {
  if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
  auto s = StringArg(args, 0);
  if (!s) return base::Fail(s.error());
  auto out = GoUnquote(*s);
  // Like atoi, a malformed quoted string gives an error value rather than failing the run.
  if (!out) return ErrorValue(out.error().Text());
  return NewString(std::move(*out));
}

}  // namespace

// The regexp functions are added first, then the rest in the order listed. Every call makes new
// function objects.
ModuleAttrs TextModule() {
  ModuleAttrs m;
  AddTextRegexpFunctions(m);
  auto has_prefix = [](std::string_view s, std::string_view p) { return s.starts_with(p); };
  auto has_suffix = [](std::string_view s, std::string_view p) { return s.ends_with(p); };
  // std::string_view::compare only gives a sign, so its result is reduced to -1, 0 or 1.
  auto compare = [](std::string_view a, std::string_view b) -> int64_t {
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  // An empty sub is found at 0, so contains(s, "") is true.
  auto contains = [](std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; };
  auto contains_any = [](std::string_view s, std::string_view chars) { return GoIndexAny(s, chars) >= 0; };
  auto index = [](std::string_view s, std::string_view sub) -> int64_t {
    size_t at = s.find(sub);
    return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
  };
  // rfind of an empty sub gives s.size(), so last_index(s, "") is the length of s.
  auto last_index = [](std::string_view s, std::string_view sub) -> int64_t {
    size_t at = s.rfind(sub);
    return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
  };
  auto split = [](std::string_view s, std::string_view sep) -> base::Result<Value> {
    return SplitArray(s, sep, -1, false);
  };
  auto split_after = [](std::string_view s, std::string_view sep) -> base::Result<Value> {
    return SplitArray(s, sep, -1, true);
  };
  auto trim = [](std::string_view s, std::string_view cut) { return GoTrim(s, cut, true, true); };
  auto trim_left = [](std::string_view s, std::string_view cut) { return GoTrim(s, cut, true, false); };
  auto trim_right = [](std::string_view s, std::string_view cut) { return GoTrim(s, cut, false, true); };
  // The trim lambdas return views into s; AsString copies them into new strings.
  auto trim_prefix = [](std::string_view s, std::string_view p) { return s.starts_with(p) ? s.substr(p.size()) : s; };
  auto trim_suffix = [](std::string_view s, std::string_view p) {
    return s.ends_with(p) ? s.substr(0, s.size() - p.size()) : s;
  };
  // split and split_after already return a Result<Value>, so their wrap passes it through
  // unchanged.
  auto nothing = [](base::Result<Value> v) { return v; };

  AddFunction(m, "compare", TwoStrings(compare, AsInt));
  AddFunction(m, "contains", TwoStrings(contains, AsBool));
  AddFunction(m, "contains_any", TwoStrings(contains_any, AsBool));
  AddFunction(m, "count", TwoStrings(GoCount, AsInt));
  AddFunction(m, "equal_fold", TwoStrings(GoEqualFold, AsBool));
  AddFunction(m, "fields", [](Args args) -> base::Result<Value> {
    if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
    auto s = StringArg(args, 0);
    if (!s) return base::Fail(s.error());
    return StringArray(GoFields(*s));
  });
  AddFunction(m, "has_prefix", TwoStrings(has_prefix, AsBool));
  AddFunction(m, "has_suffix", TwoStrings(has_suffix, AsBool));
  AddFunction(m, "index", TwoStrings(index, AsInt));
  AddFunction(m, "index_any", TwoStrings(GoIndexAny, AsInt));
  AddFunction(m, "join", Join);
  AddFunction(m, "last_index", TwoStrings(last_index, AsInt));
  AddFunction(m, "last_index_any", TwoStrings(GoLastIndexAny, AsInt));
  AddFunction(m, "repeat", Repeat);
  AddFunction(m, "replace", Replace);
  AddFunction(m, "substr", Substr);
  AddFunction(m, "split", TwoStrings(split, nothing));
  AddFunction(m, "split_after", TwoStrings(split_after, nothing));
  AddFunction(m, "split_after_n", SplitN(true));
  AddFunction(m, "split_n", SplitN(false));
  AddFunction(m, "title", OneString(GoTitle));
  AddFunction(m, "to_lower", OneString([](std::string_view s) { return GoMapCase(s, CaseMap::kLower); }));
  AddFunction(m, "to_title", OneString([](std::string_view s) { return GoMapCase(s, CaseMap::kTitle); }));
  AddFunction(m, "to_upper", OneString([](std::string_view s) { return GoMapCase(s, CaseMap::kUpper); }));
  AddFunction(m, "pad_left", Pad(true));
  AddFunction(m, "pad_right", Pad(false));
  AddFunction(m, "trim", TwoStrings(trim, AsString));
  AddFunction(m, "trim_left", TwoStrings(trim_left, AsString));
  AddFunction(m, "trim_prefix", TwoStrings(trim_prefix, AsString));
  AddFunction(m, "trim_right", TwoStrings(trim_right, AsString));
  AddFunction(m, "trim_space", OneString(GoTrimSpace));
  AddFunction(m, "trim_suffix", TwoStrings(trim_suffix, AsString));
  AddFunction(m, "atoi", Atoi);
  AddFunction(m, "format_bool", FormatBool);
  AddFunction(m, "format_float", FormatFloatFn);
  AddFunction(m, "format_int", FormatInt);
  AddFunction(m, "itoa", Itoa);
  AddFunction(m, "parse_bool", ParseBool);
  AddFunction(m, "parse_float", ParseFloat);
  AddFunction(m, "parse_int", ParseInt);
  AddFunction(m, "quote", OneString([](std::string_view s) { return Quote(s); }));
  AddFunction(m, "unquote", Unquote);
  return m;
}

}  // namespace tengo
