/*
 * Checks that the platform's records read through json::Read as the service expects. Keys match
 * exactly or ignoring case, and unknown and missing members leave the defaults. Null optional
 * members stay empty, and a mistyped or out-of-range value fails the whole read.
 */
#include <gtest/gtest.h>

#include "base/json/read.h"
#include "quarn-ticketd/quarn/models/envelope.h"
#include "quarn-ticketd/quarn/models/keyholder.h"
#include "quarn-ticketd/quarn/models/lock.h"
#include "quarn-ticketd/quarn/models/schedule.h"

namespace quarn_ticketd::quarn {
namespace {

TEST(QuarnRecords, ScheduleReadsItsKeysAndKeepsMissingMembersEmpty) {
  // TRANSSTART matches transStart only through the case-ignoring fallback, and "unknown" is
  // skipped. lockRfId is 2^53 + 1, which a double cannot hold, so the read must keep integers
  // exact.
  auto s = json::Read<Schedule>(R"({
      "transId": "T1", "TRANSSTART": 1700000000, "transEnd": 1700003600, "lockId": "L1",
      "userId": "U1", "lockRfId": 9007199254740993, "lockState": "closed",
      "lockDescription": "1234 Hill Top", "schedFieldA": null, "unknown": [1, 2],
      "scheduleConfirmation": "APPROVED",
      "transOptions": [{"groupId": 7, "group": "Reason", "optionId": 3, "value": "Repairs",
                        "tickFieldName": "Reason"}]})");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->TransactionId, "T1");
  EXPECT_EQ(s->Start, 1700000000);
  EXPECT_EQ(s->LockRfId, 9007199254740993);
  EXPECT_EQ(s->LockDescription, "1234 Hill Top");
  // A null member and a missing member both leave an optional field empty.
  EXPECT_EQ(s->SchedFieldA, std::nullopt);
  EXPECT_EQ(s->SchedFieldB, std::nullopt);
  ASSERT_EQ(s->TransactionOptions.size(), 1u);
  EXPECT_EQ(s->TransactionOptions[0].Group, "Reason");
  EXPECT_EQ(s->TransactionOptions[0].TicketFieldName, "Reason");
}

TEST(QuarnRecords, EnvelopeKeepsItsPayloadRawAndReadsUpperCaseKeys) {
  // RC is matched ignoring case; Result stays raw JSON and is read as a Pagination in a second
  // step.
  auto r = json::Read<QuarnResult>(R"({"RC": 200, "rm": "ok", "result": {"list": [], "count": 0}})");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Code, 200);
  auto page = json::Read<Pagination>(r->Result);
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_TRUE(page->List.is_array());

  auto empty = json::Read<QuarnResult>(R"({"rc": 200, "result": null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Result.is_null());
}

TEST(QuarnRecords, WrongTypesAndRangesAreReaderErrors) {
  // Each of these fails: a string or a fraction where an integer belongs, 4294967296 beyond int32,
  // and an object where an array belongs.
  EXPECT_FALSE(json::Read<Schedule>(R"({"transStart": "x"})"));
  EXPECT_FALSE(json::Read<Schedule>(R"({"transEnd": 1.5})"));
  EXPECT_FALSE(json::Read<QuarnTag>(R"({"colour": 4294967296})"));
  EXPECT_FALSE(json::Read<Keyholder>(R"({"tags": {"tagId": 1}})"));
  EXPECT_FALSE(json::Read<EventLog>(R"({"evtType": "2"})"));
  // Name matches name ignoring case, and -16777216 fits in int32, so this read succeeds.
  auto tag = json::Read<QuarnTag>(R"({"tagId": 1, "Name": "Orvik", "colour": -16777216})");
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Colour, -16777216);
}

TEST(QuarnRecords, KeyholderGroupNameIsNeverRead) {
  // Neither spelling fills GroupName, because no kJson entry names it.
  auto k = json::Read<Keyholder>(R"({"userId": "U1", "GroupName": "Ops", "groupName": "Ops"})");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->GroupName, std::nullopt);
}

}  // namespace
}  // namespace quarn_ticketd::quarn
