#pragma once

// Writing records (declared as in base/json/record.h) as JSON, as Go's encoding/json does:
// members in declared order, those marked kOmitEmpty left out when empty, kReadOnly ones
// never; nullopt and null pointers as null; maps with their keys in ascending byte order;
// raw members as they are. Compact output, no white space.
//
// Text that is not valid UTF-8 is written with U+FFFD in place of each bad sequence, and a
// float or double that is NaN or infinite as null: writing never fails and never throws.
// All functions are thread-safe; they share no state.

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "base/json/record.h"

namespace base::json {

// `x` as a JSON value, for embedding into other JSON.
template <class T>
[[nodiscard]] Value ToValue(const T& x);

// `v` as compact JSON text.
[[nodiscard]] std::string Dump(const Value& v);

// `x` as compact JSON text.
template <class T>
[[nodiscard]] std::string Write(const T& x) {
  return Dump(ToValue(x));
}

namespace detail {

// The members of an object value, to append to without a look-up: the keys of a record
// are unique by declaration and those of a std::map by construction.
using ObjectItems = Value::object_t::Container;
[[nodiscard]] ObjectItems& membersOf(Value& object);

// A float as the shortest decimal that reads back as the same float (0.1f is 0.1, not
// 0.10000000149011612), as Go writes a float32.
[[nodiscard]] Value floatValue(float f);

template <class T>
bool isEmpty(const T& x) {
  if constexpr (HasCodec<T>) {
    if constexpr (requires { Codec<T>::IsEmpty(x); }) {
      return Codec<T>::IsEmpty(x);
    } else {
      return false;
    }
  } else if constexpr (RawJson<T>) {
    return x.is_null();
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return x == T{};
  } else if constexpr (std::is_same_v<T, std::string> || Vector<T> || StringMap<T>) {
    return x.empty();
  } else if constexpr (Optional<T> || SharedPtr<T>) {
    return !x;
  } else {
    return false;
  }
}

template <class T, class C, class M>
void writeMember(const T& record, const MemberSpec<C, M>& member, ObjectItems& out) {
  if (member.options & kReadOnly) return;
  const M& field = record.*member.field;
  if ((member.options & kOmitEmpty) && isEmpty(field)) return;
  out.emplace_back(std::string(member.key), ToValue(field));
}

}  // namespace detail

template <class T>
Value ToValue(const T& x) {
  if constexpr (HasCodec<T>) {
    return Codec<T>::Write(x);
  } else if constexpr (detail::RawJson<T>) {
    return Value(x);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value(x);
  } else if constexpr (detail::Integer<T>) {
    if constexpr (std::is_signed_v<T>) {
      return Value(static_cast<std::int64_t>(x));
    } else {
      return Value(static_cast<std::uint64_t>(x));
    }
  } else if constexpr (std::is_enum_v<T>) {
    return ToValue(static_cast<std::underlying_type_t<T>>(x));
  } else if constexpr (std::is_same_v<T, float>) {
    return detail::floatValue(x);
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::string>) {
    return Value(x);
  } else if constexpr (detail::Optional<T> || detail::SharedPtr<T>) {
    return x ? ToValue(*x) : Value(nullptr);
  } else if constexpr (detail::Vector<T>) {
    Value out = Value::array();
    out.get_ref<Value::array_t&>().reserve(x.size());
    // Named element type, so that std::vector<bool>'s proxies convert to bool.
    for (const auto& element : x) out.push_back(ToValue<typename T::value_type>(element));
    return out;
  } else if constexpr (detail::StringMap<T>) {
    Value out = Value::object();
    detail::ObjectItems& members = detail::membersOf(out);
    for (const auto& [key, element] : x) members.emplace_back(key, ToValue(element));
    return out;
  } else if constexpr (Record<T>) {
    Value out = Value::object();
    detail::ObjectItems& members = detail::membersOf(out);
    std::apply([&](const auto&... m) { (detail::writeMember(x, m, members), ...); }, T::kJson);
    return out;
  } else {
    static_assert(detail::kUnsupported<T>, "base::json cannot write this type; give it a Codec");
  }
}

}  // namespace base::json
