// The text module's regular expressions: re_match, re_find, re_replace, re_split and
// re_compile with its match, find, replace and split.

#include "tengo/errors.h"
#include "tengo/go_regexp.h"
#include "tengo/stdlib_text.h"
#include "tengo/value_ops.h"

namespace tengo {
namespace {

using Args = std::span<const Value>;
using Regexp = std::shared_ptr<const GoRegexp>;

// Reads args[i] as a string before compiling it. A non-string argument fails with the argument
// error and never reaches the compiler. A pattern that does not parse fails with the compiler's
// own error.
base::Result<Regexp> CompileArg(Args args, size_t i) {
  auto pattern = StringArg(args, i);
  if (!pattern) return base::Fail(pattern.error());
  return GoRegexp::Compile(*pattern);
}

// One match as the script sees it: an array of {text, begin, end} maps, one per group
// that took part (a group that did not is left out rather than given bogus offsets).
Value MatchValue(std::string_view s, const RegexpMatch& m) {
  std::vector<Value> groups;
  groups.reserve(m.groups.size());
  for (const RegexpMatch::Group& g : m.groups) {
    // A negative begin marks a group that did not take part, and it is dropped from the array.
    // Every later group then sits one index lower: `(x)|(y)` on "y" gives [whole, group 2], so
    // group 2 is read at index 1.
    if (g.begin < 0) continue;
    ValueMap fields;
    fields.Set("text", NewString(s.substr(static_cast<size_t>(g.begin), static_cast<size_t>(g.end - g.begin))));
    fields.Set("begin", Value::Int(g.begin));
    fields.Set("end", Value::Int(g.end));
    groups.push_back(New<MapObj>(std::move(fields), true));
  }
  return New<ArrayObj>(std::move(groups));
}

// find(s) / find(s, n) of the expression: `s` at args[i], the optional n after it.
base::Result<Value> Find(const GoRegexp& re, Args args, size_t i) {
  auto s = StringArg(args, i);
  if (!s) return base::Fail(s.error());
  // With no count only the first match is wanted. The tests pass -1 to get every match.
  int64_t n = 1;
  if (args.size() > i + 1) {
    auto count = IntArg(args, i + 1);
    if (!count) return base::Fail(count.error());
    n = *count;
  }
  std::vector<RegexpMatch> found = re.FindAll(*s, n);
  // When nothing matches the result is an empty Value, not an empty array.
  if (found.empty()) return Value();
  std::vector<Value> items;
  items.reserve(found.size());
  for (const RegexpMatch& m : found) items.push_back(MatchValue(*s, m));
  return New<ArrayObj>(std::move(items));
}

base::Result<Value> Replace(const GoRegexp& re, const std::string& s, const std::string& repl) {
  // The output is capped at kMaxStringSize. Whenever ReplaceAll gives no result, the failure is
  // reported as ErrStringLimit.
  auto out = re.ReplaceAll(s, repl, kMaxStringSize);
  if (!out) return base::Fail(ErrStringLimit);
  return NewString(std::move(*out));
}

// Each piece is copied into a new script string. The count is passed as given, so re_split("a",
// "bab", 0) prints [].
Value Split(const GoRegexp& re, const std::string& s, int64_t n) {
  std::vector<Value> items;
  for (std::string_view piece : re.Split(s, n)) items.push_back(NewString(piece));
  return New<ArrayObj>(std::move(items));
}

// The optional count at args[i] (-1 when absent).
base::Result<int64_t> CountArg(Args args, size_t i) {
  // A missing count reads as -1, the value the tests use for "no limit".
  if (args.size() <= i) return -1;
  return IntArg(args, i);
}

// The compiled expression: an immutable map of nameless functions sharing `re`.
Value CompiledValue(Regexp re) {
  ModuleAttrs attrs;
  // Each of the four lambdas holds its own copy of the shared_ptr, so the compiled expression
  // stays alive while any of them is reachable.
  AddFunction(attrs, "match", [re](Args args) -> base::Result<Value> {
    if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
    auto s = StringArg(args, 0);
    if (!s) return base::Fail(s.error());
    return Value::Bool(re->Matches(*s));
  }, true);
  AddFunction(attrs, "find", [re](Args args) -> base::Result<Value> {
    if (auto st = WantArgs(args, 1, 2); !st) return base::Fail(st.error());
    // The compiled form has no pattern argument, so the text is at index 0; re_find passes 1.
    return Find(*re, args, 0);
  }, true);
  AddFunction(attrs, "replace", [re](Args args) -> base::Result<Value> {
    if (auto st = WantArgs(args, 2); !st) return base::Fail(st.error());
    // Both arguments are read as strings in one call: the text first, then the replacement
    // template.
    auto s = StringArgs(args, 2);
    if (!s) return base::Fail(s.error());
    return Replace(*re, (*s)[0], (*s)[1]);
  }, true);
  AddFunction(attrs, "split", [re](Args args) -> base::Result<Value> {
    if (auto st = WantArgs(args, 1, 2); !st) return base::Fail(st.error());
    auto s = StringArg(args, 0);
    if (!s) return base::Fail(s.error());
    auto n = CountArg(args, 1);
    if (!n) return base::Fail(n.error());
    return Split(*re, *s, *n);
  }, true);
  ValueMap m;
  // The functions are copied out of attrs into a map marked immutable, so a script can call
  // re.find but cannot rebind it.
  for (auto& [name, fn] : attrs) m.Set(name, std::move(fn));
  return New<MapObj>(std::move(m), true);
}

base::Result<Value> ReMatch(Args args) {
  if (auto st = WantArgs(args, 2); !st) return base::Fail(st.error());
  auto s = StringArgs(args, 2);
  if (!s) return base::Fail(s.error());
  // The pattern is compiled again on every call, unlike the re_compile path, which compiles once
  // and shares the result.
  auto re = GoRegexp::Compile((*s)[0]);
  if (!re) return base::Fail(re.error());
  return Value::Bool((*re)->Matches((*s)[1]));
}

base::Result<Value> ReFind(Args args) {
  if (auto st = WantArgs(args, 2, 3); !st) return base::Fail(st.error());
  auto re = CompileArg(args, 0);
  if (!re) return base::Fail(re.error());
  // The text follows the pattern, so Find reads it at index 1 and the count at index 2.
  return Find(**re, args, 1);
}

base::Result<Value> ReReplace(Args args) {
  if (auto st = WantArgs(args, 3); !st) return base::Fail(st.error());
  auto s = StringArgs(args, 3);
  if (!s) return base::Fail(s.error());
  auto re = GoRegexp::Compile((*s)[0]);
  if (!re) return base::Fail(re.error());
  return Replace(**re, (*s)[1], (*s)[2]);
}

base::Result<Value> ReSplit(Args args) {
  if (auto st = WantArgs(args, 2, 3); !st) return base::Fail(st.error());
  auto s = StringArgs(args, 2);
  if (!s) return base::Fail(s.error());
  // The count is read before the pattern is compiled. A count of the wrong type is therefore
  // reported even when the pattern is also bad.
  auto n = CountArg(args, 2);
  if (!n) return base::Fail(n.error());
  auto re = GoRegexp::Compile((*s)[0]);
  if (!re) return base::Fail(re.error());
  return Split(**re, (*s)[1], *n);
}

base::Result<Value> ReCompile(Args args) {
  if (auto st = WantArgs(args, 1); !st) return base::Fail(st.error());
  auto re = CompileArg(args, 0);
  if (!re) return base::Fail(re.error());
  // The compiled expression is moved into CompiledValue, whose closures then own it.
  return CompiledValue(std::move(*re));
}

}  // namespace

// Registers the five free functions; the compiled expression's members are reachable only through
// re_compile's result.
void AddTextRegexpFunctions(ModuleAttrs& attrs) {
  AddFunction(attrs, "re_match", ReMatch);
  AddFunction(attrs, "re_find", ReFind);
  AddFunction(attrs, "re_replace", ReReplace);
  AddFunction(attrs, "re_split", ReSplit);
  AddFunction(attrs, "re_compile", ReCompile);
}

}  // namespace tengo
