#include "tengo/heap.h"

#include <gtest/gtest.h>

#include "tengo/testing.h"

namespace tengo {
namespace {

using testing::Case;
using testing::RunCases;

constexpr const char* kOutOfMemory = "Runtime Error: out of memory";

// A run whose values outgrow its bound ends with "out of memory", whether they grow in the
// interpreter or in what a module function reads or builds for it; the next run goes on.
TEST(HeapTest, ARunEndsAtItsMemoryBound) {
  const Case cases[] = {
      {"s := \"x\"; for { s += s }", "", kOutOfMemory},
      {"s := \"\"; for { s += \"0123456789abcdef\" }", "", kOutOfMemory},
      {"a := []; for { a = append(a, 1) }", "", kOutOfMemory},
      {"a := []; for { a = append(a, 1, 2, 3) }", "", kOutOfMemory},
      {"a := [1]; for { a = a + a }", "", kOutOfMemory},
      {"m := {}; for i := 0; true; i++ { m[string(i)] = i }", "", kOutOfMemory},
      {"a := []; for i := 0; i < 24; i++ { a = [a, a, \"\" + i] }; x := copy(a)", "", kOutOfMemory},
      {"x := bytes(1 << 30)", "", kOutOfMemory},
      {"x := range(0, 1 << 26)", "", kOutOfMemory},
      {"x := import(\"text\").repeat(\"x\", 1 << 30)", "", kOutOfMemory},
      {"x := import(\"text\").pad_left(\"x\", 1 << 30)", "", kOutOfMemory},
      // Indexing a string by code point counts its index too.
      {"s := import(\"text\").repeat(\"\\u00e9\", 1 << 24); x := s[1 << 23]", "", kOutOfMemory},
      {"x := import(\"os\").read_file(\"/dev/zero\")", "", "Runtime Error: out of memory\n\tat (main):1:6"},
      {"x := import(\"os\").exec(\"/bin/cat\", \"/dev/zero\").output()", "",
       "Runtime Error: out of memory\n\tat (main):1:6"},
  };
  RunCases(cases, "", "", testing::kDaemon);
}

// The bound is on what a run holds, not on what it has made: values freed on the way, cycles
// among them included, give their share back.
TEST(HeapTest, WhatARunFreesCountsNoMore) {
  const Case cases[] = {
      {"for i := 0; i < 200; i++ { s := bytes(1 << 20) }", ""},
      {"for i := 0; i < 150; i++ { m := {data: bytes(1 << 20)}; m.self = m }", ""},
      {"a := []; for i := 0; i < 200; i++ { a = append(a, bytes(1 << 20)); if len(a) > 8 { a = a[1:] } }", ""},
      {"m := {}; for i := 0; i < 100000; i++ { m[\"k\" + i] = bytes(1000); delete(m, \"k\" + i) }", ""},
      {"x := import(\"os\").read_file(\"/dev/null\"); import(\"fmt\").print(len(x))", "0"},
  };
  RunCases(cases, "", "", testing::kDaemon);
}

}  // namespace
}  // namespace tengo
