#pragma once

// Reading JSON into records (declared as in base/json/record.h), with the rules of Go's
// encoding/json:
//   - each member of a JSON object goes to the field with exactly its key, else to the
//     first field (in declared order) whose key equals it without regard to letter case;
//     members in document order, so of two members that reach one field the later wins;
//   - members without a field are ignored; fields without a member keep their value (for
//     Read: the record's default member initialisers);
//   - JSON null makes optionals nullopt, pointers null, lists and maps empty, and leaves
//     every other field as it was;
//   - a value of the wrong kind (text for a number, 1.5 for an integer, an object for a
//     text) or an integer out of the field's range is an error naming the member's path:
//     "json: Schedule.transOptions[1].groupId: cannot unmarshal string into int64";
//   - ill-formed UTF-8 is read with U+FFFD in its place, as Go does, so one stray byte from
//     a peer does not lose a whole page;
//   - malformed JSON and nesting deeper than kMaxDepth are errors;
//   - a null element of a list member marked kNoNullElements is an error:
//     "json: Workflow.nodes[0]: cannot unmarshal null into WorkflowNode".
// Nothing here throws. All functions are thread-safe; they share no state.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"

namespace base::json {

// Deeper nesting is refused before parsing: nlohmann copies and writes values
// recursively, and such input is never legitimate here. (Go's own bound is 10000.)
inline constexpr int kMaxDepth = 1000;

// Parses one JSON text (nothing but white space may follow it).
[[nodiscard]] Result<Value> Parse(std::string_view text);

// "cannot unmarshal string into int64": the usual wording of a value of the wrong kind,
// for Codec::Read.
[[nodiscard]] Error MismatchError(const Value& v, std::string_view type);

namespace detail {

// Keeps the path to the value being read and the first error of one reading. The keys it
// holds point into the value being read.
class ReadContext {
 public:
  using NameFn = std::string (*)();
  explicit ReadContext(NameFn root) : root_(root) {}

  void EnterMember(std::string_view key) { path_.push_back({Segment::kMember, key, 0}); }
  void EnterKey(std::string_view key) { path_.push_back({Segment::kKey, key, 0}); }
  void EnterIndex(std::size_t index) { path_.push_back({Segment::kIndex, {}, index}); }
  void Leave() { path_.pop_back(); }

  // Records an error at the current path unless one is recorded already.
  void Mismatch(const Value& v, const std::string& type);
  void Fail(const Error& reason);

  [[nodiscard]] Status Finish() const;

 private:
  struct Segment {
    enum Kind { kMember, kKey, kIndex } kind;
    std::string_view key;
    std::size_t index;
  };
  [[nodiscard]] std::string Path() const;

  NameFn root_;  // the record name that paths start with, or empty
  std::vector<Segment> path_;
  std::optional<Error> first_;
};

// The index of the member that JSON key `key` reads into, or -1.
[[nodiscard]] int findMember(std::span<const MemberKey> members, std::string_view key);

// "Schedule" for quarn::Schedule: the name without its namespaces.
[[nodiscard]] std::string shortTypeName(const std::type_info& type);

// The name of a field's type in error texts, in Go's spelling: "int64", "[]Schedule".
template <class T>
std::string typeName() {
  if constexpr (HasCodec<T>) {
    if constexpr (requires { Codec<T>::kName; }) {
      return std::string(Codec<T>::kName);
    } else {
      return shortTypeName(typeid(T));
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (Integer<T>) {
    return fmt::format("{}int{}", std::is_signed_v<T> ? "" : "u", 8 * sizeof(T));
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (Optional<T>) {
    return typeName<typename T::value_type>();
  } else if constexpr (SharedPtr<T>) {
    return typeName<typename T::element_type>();
  } else if constexpr (Vector<T>) {
    return "[]" + typeName<typename T::value_type>();
  } else if constexpr (StringMap<T>) {
    return "map[string]" + typeName<typename T::mapped_type>();
  } else {
    return shortTypeName(typeid(T));
  }
}

template <class T>
std::string rootName() {
  if constexpr (Record<T>) {
    return typeName<T>();
  } else {
    return {};
  }
}

// Integers are taken only as integers in range: 1.0 and 1e3 are fractions here, as Go
// parses the literal.
template <Integer I>
bool readInteger(const Value& v, I& out) {
  if (v.type() == Value::value_t::number_unsigned) {
    const auto u = v.get<std::uint64_t>();
    if (!std::in_range<I>(u)) return false;
    out = static_cast<I>(u);
    return true;
  }
  if (v.type() == Value::value_t::number_integer) {
    const auto i = v.get<std::int64_t>();
    if (!std::in_range<I>(i)) return false;
    out = static_cast<I>(i);
    return true;
  }
  return false;
}

template <class T>
void readValue(const Value& v, T& out, ReadContext& ctx);

// The element type of a list member: T of std::vector<T> or std::optional<std::vector<T>>.
template <class M>
struct ListElement {
  static_assert(kUnsupported<M>, "kNoNullElements on a member that is not a list");
};
template <class E>
struct ListElement<std::vector<E>> {
  using type = E;
};
template <class E>
struct ListElement<std::optional<std::vector<E>>> {
  using type = E;
};

// Fails the reading at the first null element of the list `v`; true when it did.
template <class M>
bool refuseNullElement(const Value& v, ReadContext& ctx) {
  if (!v.is_array()) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_null()) continue;
    ctx.EnterIndex(i);
    ctx.Mismatch(v[i], typeName<typename ListElement<M>::type>());
    ctx.Leave();
    return true;
  }
  return false;
}

template <Record T, std::size_t I>
void readMemberAt(const Value& v, T& out, ReadContext& ctx) {
  constexpr auto member = std::get<I>(T::kJson);
  if constexpr ((member.options & kNoNullElements) != 0) {
    using M = std::remove_cvref_t<decltype(out.*(member.field))>;
    if (refuseNullElement<M>(v, ctx)) return;
  }
  readValue(v, out.*(member.field), ctx);
}

template <Record T, std::size_t... I>
constexpr auto memberReaders(std::index_sequence<I...>) {
  return std::array<void (*)(const Value&, T&, ReadContext&), sizeof...(I)>{
      &readMemberAt<T, I>...};
}

template <Record T>
void readRecord(const Value::object_t& members, T& out, ReadContext& ctx) {
  static constexpr auto kReaders =
      memberReaders<T>(std::make_index_sequence<std::tuple_size_v<decltype(T::kJson)>>{});
  for (const auto& [key, item] : members) {
    const int i = findMember(kMemberKeys<T>, key);
    if (i < 0) continue;
    ctx.EnterMember(kMemberKeys<T>[i].key);
    kReaders[i](item, out, ctx);
    ctx.Leave();
  }
}

template <class T>
void readValue(const Value& v, T& out, ReadContext& ctx) {
  if constexpr (RawJson<T>) {
    out = T(v);
  } else if (v.is_null()) {
    // Go's rule: null clears pointers, lists and maps and leaves everything else alone.
    if constexpr (Optional<T> || SharedPtr<T>) {
      out.reset();
    } else if constexpr (Vector<T> || StringMap<T>) {
      out.clear();
    }
  } else if constexpr (HasCodec<T>) {
    if (auto s = Codec<T>::Read(v, out); !s) ctx.Fail(s.error());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) {
      out = v.get<bool>();
    } else {
      ctx.Mismatch(v, typeName<T>());
    }
  } else if constexpr (Integer<T>) {
    if (!readInteger(v, out)) ctx.Mismatch(v, typeName<T>());
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(Integer<std::underlying_type_t<T>>, "enumeration over a character type");
    std::underlying_type_t<T> raw{};
    if (readInteger(v, raw)) {
      out = static_cast<T>(raw);
    } else {
      ctx.Mismatch(v, typeName<T>());
    }
  } else if constexpr (Floating<T>) {
    if (!v.is_number()) return ctx.Mismatch(v, typeName<T>());
    const double d = v.get<double>();
    if (std::is_same_v<T, float> && std::fabs(d) > std::numeric_limits<float>::max()) {
      return ctx.Mismatch(v, typeName<T>());
    }
    out = static_cast<T>(d);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) {
      out = v.get_ref<const std::string&>();
    } else {
      ctx.Mismatch(v, typeName<T>());
    }
  } else if constexpr (Optional<T>) {
    if (!out) out.emplace();
    readValue(v, *out, ctx);
  } else if constexpr (SharedPtr<T>) {
    if (!out) out = std::make_shared<typename T::element_type>();
    readValue(v, *out, ctx);
  } else if constexpr (Vector<T>) {
    if (!v.is_array()) return ctx.Mismatch(v, typeName<T>());
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
      ctx.EnterIndex(out.size());
      typename T::value_type element{};
      readValue(item, element, ctx);
      out.push_back(std::move(element));
      ctx.Leave();
    }
  } else if constexpr (StringMap<T>) {
    // As in Go, the map keeps the entries it had.
    if (!v.is_object()) return ctx.Mismatch(v, typeName<T>());
    for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
      ctx.EnterKey(key);
      typename T::mapped_type element{};
      readValue(item, element, ctx);
      out.insert_or_assign(key, std::move(element));
      ctx.Leave();
    }
  } else if constexpr (Record<T>) {
    if (!v.is_object()) return ctx.Mismatch(v, typeName<T>());
    readRecord(v.get_ref<const Value::object_t&>(), out, ctx);
  } else {
    static_assert(kUnsupported<T>, "base::json cannot read this type; give it a Codec");
  }
}

}  // namespace detail

// Reads `value` into `out` as Go's json.Unmarshal does: the fields that read well are set
// even when another one fails; the first failure is returned.
template <class T, class J>
  requires detail::RawJson<J>
[[nodiscard]] Status ReadInto(const J& value, T& out) {
  if constexpr (std::is_same_v<J, Value>) {
    detail::ReadContext ctx(&detail::rootName<T>);
    detail::readValue(value, out, ctx);
    return ctx.Finish();
  } else {
    return ReadInto(Value(value), out);
  }
}

// As above from a text; malformed text leaves `out` untouched.
template <class T>
[[nodiscard]] Status ReadInto(std::string_view text, T& out) {
  auto value = Parse(text);
  if (!value) return Fail(value.error());
  return ReadInto(*value, out);
}

// A new T, read from a JSON text or value; any failure is an error.
template <class T>
[[nodiscard]] Result<T> Read(std::string_view text) {
  T out{};
  if (auto s = ReadInto(text, out); !s) return Fail(s.error());
  return out;
}

template <class T, class J>
  requires detail::RawJson<J>
[[nodiscard]] Result<T> Read(const J& value) {
  T out{};
  if (auto s = ReadInto(value, out); !s) return Fail(s.error());
  return out;
}

}  // namespace base::json
