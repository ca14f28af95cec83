#pragma once

// How a record type describes itself to JSON: its members once, in the order they are
// written. Reading (base/json/read.h) and writing (base/json/write.h) follow the rules of
// Go's encoding/json, which the peers of these programs are written against.
//
//   struct Lock {
//     std::string LockId;
//     std::optional<std::string> State;
//
//     static constexpr auto kJson = base::json::Members(
//         base::json::Member("lockId", &Lock::LockId),
//         base::json::Member("state", &Lock::State, base::json::kOmitEmpty));
//   };
//
// (A `namespace json = base::json;` in the records' namespace shortens the lines.) The
// record stays an aggregate, and its default member initialisers are the values of members
// that a JSON object leaves out. Two members with the same key do not compile. A member
// that JSON never sees is simply not listed.
//
// Member types:
//   bool; signed and unsigned integers of every width (plain `char` excepted, it is no
//   number); float, double; std::string;
//   enumerations, as their underlying integer (unless they have a Codec);
//   std::optional<T> and std::shared_ptr<T>: JSON null is nullopt / null pointer;
//   std::vector<T>; std::map<std::string, T>, written with its keys ascending;
//   other records; base::json::Value or nlohmann::json: raw JSON, kept as read;
//   any type with a base::json::Codec specialisation (below).

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace base::json {

// A parsed JSON value. Its objects keep their members in document order, so raw members
// are written back in the order they were read.
using Value = nlohmann::ordered_json;

// Per-member options, combined with `|`.
enum Option : unsigned {
  // Left out when writing if empty: false, zero, an empty text, list or map, nullopt, a
  // null pointer or a null raw value (records are never empty, as in Go).
  kOmitEmpty = 1u << 0,
  // Read from JSON, never written.
  kReadOnly = 1u << 1,
  // Written, never read: its key is ignored like an unknown one.
  kWriteOnly = 1u << 2,
  // For a list member (a std::vector, or a std::optional of one): a null element fails the
  // reading instead of giving a null pointer or a zero value, for lists whose users would
  // otherwise have to check every element. The list itself may still be null.
  kNoNullElements = 1u << 3,
};

template <class C, class M>
struct MemberSpec {
  std::string_view key;
  M C::*field;
  unsigned options;
};

// One member: its JSON key, the pointer to the field and options. `key` must outlive the
// record type's use (in practice a string literal).
template <class C, class M>
constexpr MemberSpec<C, M> Member(std::string_view key, M C::*field, unsigned options = 0) {
  return {key, field, options};
}

namespace detail {
// Never defined: calling it in a constant expression makes the declaration fail to compile.
void duplicateJsonKey();
void emptyJsonKey();
}  // namespace detail

// The member list of a record, in write order. Evaluated at compile time.
template <class... C, class... M>
consteval auto Members(MemberSpec<C, M>... members) {
  const std::string_view keys[] = {members.key..., std::string_view()};
  for (std::size_t i = 0; i < sizeof...(members); ++i) {
    if (keys[i].empty()) detail::emptyJsonKey();
    for (std::size_t j = 0; j < i; ++j) {
      if (keys[i] == keys[j]) detail::duplicateJsonKey();
    }
  }
  return std::tuple{members...};
}

// A type's own reading and writing: enumerations sent as texts, points in time, numbers
// sent as texts. Specialise it at global scope next to the type, so that it is seen before
// any record uses the type:
//
//   template <>
//   struct base::json::Codec<Severity> {
//     static constexpr std::string_view kName = "Severity";  // optional, for error texts
//     // Never called with null (null leaves the value unchanged). The error text names
//     // the problem; the reader puts the member's path in front. MismatchError (read.h)
//     // gives the usual wording.
//     static base::Status Read(const base::json::Value& v, Severity& out);
//     static base::json::Value Write(const Severity& s);
//     static bool IsEmpty(const Severity& s);  // optional; without it never empty
//   };
template <class T>
struct Codec;

template <class T>
concept HasCodec = requires { sizeof(Codec<T>); };

template <class T>
concept Record = requires { T::kJson; };

namespace detail {

template <class T>
struct IsOptionalT : std::false_type {};
template <class T>
struct IsOptionalT<std::optional<T>> : std::true_type {};

template <class T>
struct IsSharedPtrT : std::false_type {};
template <class T>
struct IsSharedPtrT<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct IsVectorT : std::false_type {};
template <class T>
struct IsVectorT<std::vector<T>> : std::true_type {};

template <class T>
struct IsStringMapT : std::false_type {};
template <class T>
struct IsStringMapT<std::map<std::string, T>> : std::true_type {};

template <class T>
concept Optional = IsOptionalT<T>::value;
template <class T>
concept SharedPtr = IsSharedPtrT<T>::value;
template <class T>
concept Vector = IsVectorT<T>::value;
template <class T>
concept StringMap = IsStringMapT<T>::value;
template <class T>
concept RawJson = std::is_same_v<T, Value> || std::is_same_v<T, nlohmann::json>;

// Numbers only: bool and the character types are not integers here.
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                  !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t> &&
                  !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
                  !std::is_same_v<T, char32_t>;
template <class T>
concept Floating = std::is_same_v<T, float> || std::is_same_v<T, double>;

template <class>
inline constexpr bool kUnsupported = false;

// The member's key and whether reading looks at it, for the key lookup.
struct MemberKey {
  std::string_view key;
  bool readable;
};

template <Record T>
inline constexpr auto kMemberKeys = std::apply(
    [](const auto&... m) {
      return std::array<MemberKey, sizeof...(m)>{
          MemberKey{m.key, (m.options & kWriteOnly) == 0}...};
    },
    T::kJson);

}  // namespace detail
}  // namespace base::json
