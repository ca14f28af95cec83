// The enum module: helpers over arrays and maps, written in the script language itself
// so that callbacks run as ordinary script calls.

#include "tengo/stdlib_enum.h"

namespace tengo {
namespace {

// The module is compiled from this text when imported, and only the export map is visible to
// scripts, so enumerable and array_like stay private. Every callback is called as fn(k, v). A
// wrong kind of input returns undefined, as does a find or find_key with no match. chunk keeps a
// short last chunk: size 2 on [1, 2, 3] gives [[1, 2], [3]].
constexpr const char* kEnumSource = R"(
enumerable := func(x) {
  return is_array(x) || is_immutable_array(x) || is_map(x) || is_immutable_map(x)
}

array_like := func(x) {
  return is_array(x) || is_immutable_array(x)
}

export {
  all: func(x, fn) {
    if !enumerable(x) { return undefined }
    for k, v in x {
      if !fn(k, v) { return false }
    }
    return true
  },
  any: func(x, fn) {
    if !enumerable(x) { return undefined }
    for k, v in x {
      if fn(k, v) { return true }
    }
    return false
  },
  chunk: func(x, size) {
    if !array_like(x) || !size { return undefined }
    out := []
    for i := 0; i < len(x); i += size {
      out = append(out, x[i:i + size])
    }
    return out
  },
  at: func(x, key) {
    if !enumerable(x) { return undefined }
    if array_like(x) {
      if !is_int(key) { return undefined }
    } else if !is_string(key) {
      return undefined
    }
    return x[key]
  },
  each: func(x, fn) {
    if !enumerable(x) { return undefined }
    for k, v in x { fn(k, v) }
  },
  filter: func(x, fn) {
    if !array_like(x) { return undefined }
    out := []
    for k, v in x {
      if fn(k, v) { out = append(out, v) }
    }
    return out
  },
  find: func(x, fn) {
    if !enumerable(x) { return undefined }
    for k, v in x {
      if fn(k, v) { return v }
    }
  },
  find_key: func(x, fn) {
    if !enumerable(x) { return undefined }
    for k, v in x {
      if fn(k, v) { return k }
    }
  },
  map: func(x, fn) {
    if !enumerable(x) { return undefined }
    out := []
    for k, v in x {
      out = append(out, fn(k, v))
    }
    return out
  },
  key: func(k, v) { return k },
  value: func(k, v) { return v }
}
)";

}  // namespace

// Returns a new copy of the module text on every call.
std::string EnumSource() { return kEnumSource; }

}  // namespace tengo
