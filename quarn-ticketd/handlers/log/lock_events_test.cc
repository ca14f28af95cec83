#include "quarn-ticketd/handlers/log/lock_events.h"

#include <limits>

#include <gtest/gtest.h>

namespace quarn_ticketd::handlers {
namespace {

TEST(LockEvents, ClosingsAreThreeAndFourAndEverythingElseOpens) {
  for (int64_t type : {3, 4}) EXPECT_EQ(LockStateAfter(type), "CLOSED");
  for (int64_t type : {2, 0, 58, -1, 99}) EXPECT_EQ(LockStateAfter(type), "OPEN");
}

TEST(LockEvents, SortsByTimeKeepingThePlatformsOrderOfEqualTimes) {
  std::vector<quarn::EventLog> events = {{.KeyId = "a", .EvtType = 2, .EvtTime = 300},
                                         {.KeyId = "b", .EvtType = 3, .EvtTime = 100},
                                         {.KeyId = "c", .EvtType = 2, .EvtTime = 100},
                                         {.KeyId = "d", .EvtType = 4, .EvtTime = 200}};
  std::string order;
  for (const auto& e : SortedEvents(events)) order += e.KeyId;
  EXPECT_EQ(order, "bcda");
  EXPECT_TRUE(SortedEvents(base::Fail(base::Error("eventlog url not found"))).empty());
}

TEST(LockEvents, TheSyncTimeNeverOverflows) {
  EXPECT_EQ(SyncTimeAfter(200), 201);
  EXPECT_EQ(SyncTimeAfter(std::numeric_limits<int64_t>::max()),
            std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace quarn_ticketd::handlers
