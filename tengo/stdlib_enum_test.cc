/*
 * Tests the enum module by printing argument lists through testing::RunCases after importing enum,
 * and by running one script whose callback takes too few parameters.
 */
#include "tengo/stdlib_enum.h"

#include <gtest/gtest.h>

#include "tengo/testing.h"

namespace tengo {
namespace {

TEST(EnumTest, EdgeCases) {
  // enum.key and enum.value work as callbacks that test the key or the value for truth:
  // find_key([0, 0, 7], enum.value) gives 2, the first index whose value is non-zero.
  const testing::Case cases[] = {
      {"enum.all([], enum.key), enum.any([], enum.key), enum.all({a: 0}, enum.value), "
       "enum.any({a: 0, b: 1}, enum.value)",
       "truefalsefalsetrue"},
      {"is_undefined(enum.all(\"ab\", enum.key)), is_undefined(enum.any(5, enum.key)), "
       "is_undefined(enum.find([1], enum.key))",
       "truetruetrue"},
      {"enum.find([3, 4, 5], func(k, v) { return v > 3 }), "
       "enum.find_key(immutable({x: 1}), enum.value), enum.find_key([0, 0, 7], enum.value)",
       "4x2"},
      {"enum.chunk([1, 2, 3], 3), enum.chunk([1, 2, 3], 7), is_undefined(enum.chunk(\"abc\", 1))",
       "[[1, 2, 3]][[1, 2, 3]]true"},
      {"enum.at(immutable([1, 2]), 1), is_undefined(enum.at(immutable({a: 1}), \"b\")), "
       "is_undefined(enum.at([1], -1))",
       "2truetrue"},
      {"enum.map(immutable([1, 2]), func(k, v) { return k + v }), "
       "is_undefined(enum.filter(immutable({a: 1}), enum.key)), "
       "enum.filter(immutable([0, 1, 2]), enum.value)",
       "[1, 3]true[1, 2]"},
      {"type_name(enum), type_name(enum.map), is_undefined(enum.each([1], enum.key))",
       "immutable-mapcompiled-functiontrue"},
  };
  testing::RunCases(cases, "enum := import(\"enum\"); import(\"fmt\").print(", ")");
}

TEST(EnumTest, CallbackErrorsEndTheRun) {
  testing::RunResult r =
      testing::RunScript("enum := import(\"enum\"); enum.each([1], func(k) { return k })");
  // Only the first error line is compared; each calls fn(k, v), so a callback that takes one
  // parameter fails the whole run.
  EXPECT_EQ(r.error.substr(0, r.error.find('\n')),
            "Runtime Error: wrong number of arguments: want=1, got=2");
}

}  // namespace
}  // namespace tengo
