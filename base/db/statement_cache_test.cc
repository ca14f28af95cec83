#include "base/db/statement_cache.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace base::db {
namespace {

// A statement that tells which text it was prepared for.
using Statement = std::unique_ptr<std::string>;

struct Preparer {
  int calls = 0;
  Result<Statement> operator()(std::string_view sql) {
    ++calls;
    if (sql == "bad") return base::Fail(base::Error("syntax error"));
    return std::make_unique<std::string>(sql);
  }
};

TEST(StatementCache, FindsByTextWhereverTheTextLives) {
  StatementCache<Statement> cache;
  Preparer prepare;
  std::string buffer = "SELECT 1";
  auto first = cache.Get(buffer, std::ref(prepare));
  ASSERT_TRUE(first);
  EXPECT_EQ(***first, "SELECT 1");

  // The same text elsewhere is the same statement; other text at the same address is not.
  const std::string copy = buffer;
  EXPECT_EQ(cache.Get(copy, std::ref(prepare)).value(), *first);
  buffer[7] = '2';
  auto second = cache.Get(buffer, std::ref(prepare));
  ASSERT_TRUE(second);
  EXPECT_EQ(***second, "SELECT 2");
  EXPECT_EQ(cache.Get("SELECT 1", std::ref(prepare)).value(), *first);
  EXPECT_EQ(prepare.calls, 2);

  // A failed preparation is not kept; an erased statement is prepared again.
  EXPECT_EQ(cache.Get("bad", std::ref(prepare)).error().Text(), "syntax error");
  EXPECT_EQ(cache.Find("bad"), nullptr);
  cache.Erase(copy);
  EXPECT_EQ(cache.Find(copy), nullptr);
  EXPECT_EQ(***cache.Get(copy, std::ref(prepare)), "SELECT 1");
  EXPECT_EQ(prepare.calls, 4);
}

TEST(StatementCache, EmptiesItselfWhenFull) {
  using Cache = StatementCache<Statement>;
  Cache cache;
  Preparer prepare;
  std::vector<std::string> texts;
  for (size_t i = 0; i <= Cache::kCapacity; ++i) texts.push_back("SELECT " + std::to_string(i));
  for (const std::string& text : texts) ASSERT_TRUE(cache.Get(text, std::ref(prepare)));
  // The last one came in after the others were dropped.
  EXPECT_EQ(cache.Find(texts[0]), nullptr);
  EXPECT_EQ(cache.Find(texts[Cache::kCapacity - 1]), nullptr);
  ASSERT_NE(cache.Find(texts.back()), nullptr);
  EXPECT_EQ(**cache.Find(texts.back()), texts.back());
}

}  // namespace
}  // namespace base::db
