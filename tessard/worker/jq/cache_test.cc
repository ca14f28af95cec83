/*
 * Tests ProgramCache through runOnce, which leases a compiled state, runs it once on a JSON input
 * and prints the first output with sorted keys. Counting compiles shows reuse of one text, failure
 * outcomes kept in the cache, extra states made while leases overlap, and least-recently-used
 * eviction.
 */
#include "tessard/worker/jq/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tessard::worker::jq {
namespace {

// The lease in p ends when the function returns, which gives the state back for the next call.
std::string runOnce(ProgramCache& cache, const std::string& program, const std::string& input) {
  auto p = cache.Get(program);
  if (p.kind != CompileKind::kOk) return "compile: " + p.messages;
  Run run(p.lease->state(), Value(jv_parse(input.c_str())));
  Output o = run.Next();
  return o.kind == Output::kValue ? DumpSorted(o.value).value_or("?") : "no output";
}

TEST(TessardJq, OneTextCompilesOnceForManyJobs) {
  ProgramCache cache;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(runOnce(cache, "{n: (.n + 1)}", "{\"n\":" + std::to_string(i) + "}"),
              "{\"n\":" + std::to_string(i + 1) + "}");
  }
  // Each call returns its state before the next one, so one state serves all 200 runs.
  EXPECT_EQ(cache.compiles(), 1u);
  EXPECT_EQ(runOnce(cache, "{n: (.n + 2)}", R"({"n":1})"), R"({"n":3})") << "a changed text";
  EXPECT_EQ(cache.compiles(), 2u);
}

TEST(TessardJq, OutcomesOtherThanOkStayInTheCache) {
  ProgramCache cache;
  auto first = cache.Get("{");
  EXPECT_EQ(first.kind, CompileKind::kParseError);
  auto again = cache.Get("{");
  EXPECT_EQ(again.kind, CompileKind::kParseError);
  EXPECT_EQ(again.messages, first.messages);
  EXPECT_FALSE(again.lease);
  EXPECT_EQ(cache.Get("foo").kind, CompileKind::kCompileError);
  EXPECT_EQ(cache.Get("foo").kind, CompileKind::kCompileError);
  // One compile each for "{" and "foo"; the repeated Gets reuse the stored outcome and its
  // messages.
  EXPECT_EQ(cache.compiles(), 2u);
  // A definition-only text keeps the variant it compiled as when more states are made.
  auto a = cache.Get("def f: 1;");
  // While a still holds its state, b needs a second one, compiled from the stored variant.
  auto b = cache.Get("def f: 1;");
  ASSERT_TRUE(a.lease && b.lease);
  EXPECT_EQ(runOnce(cache, "def f: 1;", "[3]"), "[3]");
}

TEST(TessardJq, TenThreadsRunOneTextAtOnce) {
  ProgramCache cache;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 10; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const int n = t * 1000 + i;
        const std::string got =
            runOnce(cache, R"({n: (.n * 2), ok: (.s | valid)})",
                    "{\"n\":" + std::to_string(n) + ",\"s\":\"" + std::to_string(n) + "\"}");
        if (got != "{\"n\":" + std::to_string(2 * n) + ",\"ok\":true}") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // Each thread holds at most one lease at a time, so at most ten states are ever needed and
  // idlePerText keeps them all.
  EXPECT_LE(cache.compiles(), 10u);
}

TEST(TessardJq, LeastRecentlyUsedTextsGo) {
  ProgramCache cache(2);
  EXPECT_EQ(runOnce(cache, "1", "null"), "1");
  EXPECT_EQ(runOnce(cache, "2", "null"), "2");
  EXPECT_EQ(runOnce(cache, "1", "null"), "1");
  // Using "1" again left "2" as the least recent, so with capacity 2, adding "3" drops it.
  EXPECT_EQ(runOnce(cache, "3", "null"), "3");  // "2" goes
  EXPECT_EQ(cache.size(), 2u);
  const auto before = cache.compiles();
  EXPECT_EQ(runOnce(cache, "1", "null"), "1");
  EXPECT_EQ(cache.compiles(), before);
  EXPECT_EQ(runOnce(cache, "2", "null"), "2");
  // The dropped text costs a new compile.
  EXPECT_EQ(cache.compiles(), before + 1);
}

}  // namespace
}  // namespace tessard::worker::jq
