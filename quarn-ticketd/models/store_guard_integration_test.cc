// One daemon per store, on both engines.

#include "quarn-ticketd/models/store_guard.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "quarn-ticketd/models/store_test_fixture.h"

namespace quarn_ticketd::models {
namespace {

class StoreGuardTest : public EngineStoreTest {};

TEST_P(StoreGuardTest, ASecondTakeIsRefusedUntilTheFirstGuardGoes) {
  auto first = StoreGuard::Take(db());
  ASSERT_TRUE(first) << first.error().Text();
  auto other = OpenHandle();
  ASSERT_TRUE(other) << other.error().Text();
  auto second = StoreGuard::Take(*other);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrStoreTaken)) << second.error().Text();
  EXPECT_EQ(second.error().Own(),
            engine() == base::db::Engine::kMySql
                ? "the database " + mysql().Name() + " is in use by another quarn-ticketd"
                : std::string("test.db is in use by another quarn-ticketd"));
  EXPECT_TRUE((*first)->Check());
  first->reset();
  auto third = StoreGuard::Take(*other);
  EXPECT_TRUE(third) << third.error().Text();
}

TEST_P(StoreGuardTest, TheCheckNoticesAStoreThatIsGone) {
  auto guard = StoreGuard::Take(db());
  ASSERT_TRUE(guard) << guard.error().Text();
  ASSERT_TRUE((*guard)->Check());
  if (engine() == base::db::Engine::kMySql) {
    // A lost connection takes its lock with it: the check takes the lock again.
    auto admin = test_support::MySqlAdmin::Connect();
    ASSERT_TRUE(admin) << admin.error().Text();
    ASSERT_TRUE(admin->KillConnections(mysql().Name()));
    EXPECT_TRUE((*guard)->Check());
    auto other = OpenHandle();
    ASSERT_TRUE(other) << other.error().Text();
    EXPECT_FALSE(StoreGuard::Take(*other));
    return;
  }
  struct Case {
    std::string name;
    std::string error;
    bool replace;
  } cases[] = {
      {"replaced", "test.db was replaced by another file", true},
      {"removed", "test.db was removed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::rename("test.db", "test.db.old"), 0);
    if (c.replace) std::ofstream("test.db") << "";
    const auto checked = (*guard)->Check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().Text(), c.error);
    ::unlink("test.db");
    ASSERT_EQ(std::rename("test.db.old", "test.db"), 0);
  }
}

QUARN_TICKETD_ON_BOTH_ENGINES(StoreGuardTest);

}  // namespace
}  // namespace quarn_ticketd::models
