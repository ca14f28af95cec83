/*
 * Tests records declared with base::json: a Codec that reads and writes an enumeration as text, a
 * derived record that lists a base's member, and a nested record read from a body with other key
 * spellings, unknown members and nulls, then written and read back. json::Read gives the record or
 * an error whose Text() carries the record and key path, and json::Write gives compact text.
 */
#include "base/json/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/read.h"
#include "base/json/write.h"

namespace test_records {

enum class Severity { None, Minor, Critical };

}  // namespace test_records

// A type of its own form: an enumeration sent as its name.
template <>
struct base::json::Codec<test_records::Severity> {
  using Severity = test_records::Severity;
  static constexpr std::string_view kName = "Severity";

  // Any non-string fails with the usual mismatch wording. A text other than the two known names
  // fails with this codec's own message, and the reader adds the path in front of it.
  static base::Status Read(const Value& v, Severity& out) {
    if (!v.is_string()) return base::Fail(MismatchError(v, kName));
    const auto& text = v.get_ref<const std::string&>();
    if (text == "MINOR") {
      out = Severity::Minor;
    } else if (text == "CRITICAL") {
      out = Severity::Critical;
    } else {
      return base::Fail(base::Error("unknown severity"));
    }
    return base::Ok();
  }
  static Value Write(const Severity& s) {
    // None has no name and comes out as an empty text. Read rejects that text again, so a None
    // member without kOmitEmpty does not read back.
    return s == Severity::Critical ? "CRITICAL" : s == Severity::Minor ? "MINOR" : "";
  }
  // This lets kOmitEmpty drop a member that holds None, as "next" is dropped in the first write
  // below.
  static bool IsEmpty(const Severity& s) { return s == Severity::None; }
};

namespace test_records {

namespace json = base::json;

struct Alarm {
  Severity Level = Severity::None;
  Severity Next = Severity::None;
  static constexpr auto kJson = json::Members(json::Member("severity", &Alarm::Level),
                                              json::Member("next", &Alarm::Next, json::kOmitEmpty));
};

TEST(JsonRecord, CodecReadsAndWritesItsOwnForm) {
  // A JSON null for a Codec member never reaches Read, so Next keeps its default None.
  auto alarm = json::Read<Alarm>(R"({"severity":"CRITICAL","next":null})");
  ASSERT_TRUE(alarm) << alarm.error().Text();
  EXPECT_EQ(alarm->Level, Severity::Critical);
  EXPECT_EQ(alarm->Next, Severity::None);
  // Next is None, which IsEmpty calls empty, so kOmitEmpty leaves it out, while "severity" has no
  // option and is always written.
  EXPECT_EQ(json::Write(*alarm), R"({"severity":"CRITICAL"})");
  alarm->Next = Severity::Minor;
  EXPECT_EQ(json::Write(*alarm), R"({"severity":"CRITICAL","next":"MINOR"})");

  // The number 3 fails the codec's is_string check, so its message names kName. "LOUD" passes that
  // check and gets the codec's own message.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"severity":"LOUD"})", "json: Alarm.severity: unknown severity"},
      {R"({"next":3})", "json: Alarm.next: cannot unmarshal number 3 into Severity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto bad = json::Read<Alarm>(c.json);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), c.error);
  }
}

// Members declared by a base record are listed by the derived one.
struct Entity {
  std::int64_t Id = 0;
};
// &Group::Id points into the base Entity, so its member spec is for Entity; applying it to a Group
// reaches the inherited field.
struct Group : Entity {
  std::string Name;
  static constexpr auto kJson =
      json::Members(json::Member("id", &Group::Id), json::Member("name", &Group::Name));
};

TEST(JsonRecord, DerivedRecordListsInheritedMembers) {
  // The key "ID" still fills Id, so keys are matched without regard to case, as in Go. Writing
  // uses the declared spelling "id".
  auto g = json::Read<Group>(R"({"name":"night shift","ID":4})");
  ASSERT_TRUE(g) << g.error().Text();
  EXPECT_EQ(g->Id, 4);
  EXPECT_EQ(json::Write(*g), R"({"id":4,"name":"night shift"})");
}

struct Tag {
  std::int64_t TagId = 0;
  std::string Name;
  std::int32_t Colour = 0;
  static constexpr auto kJson =
      json::Members(json::Member("tagId", &Tag::TagId), json::Member("name", &Tag::Name),
                    json::Member("colour", &Tag::Colour));
  bool operator==(const Tag&) const = default;
};

struct Keyholder {
  std::string UserId;
  std::string Email;
  std::int64_t GroupId = 0;
  std::vector<Tag> Tags;
  // Because it is not listed in kJson, reading leaves it unchanged and writing never shows it, but
  // operator== still compares it.
  std::optional<std::string> GroupName;  // filled by the program, never sent
  static constexpr auto kJson = json::Members(
      json::Member("userId", &Keyholder::UserId), json::Member("email", &Keyholder::Email),
      json::Member("groupId", &Keyholder::GroupId), json::Member("tags", &Keyholder::Tags));
  bool operator==(const Keyholder&) const = default;
};

struct ScheduleOption {
  std::int64_t GroupId = 0;
  std::string Group;
  std::string Value;
  // This member has no kOmitEmpty, so nullopt is written as null rather than left out, as the
  // second option in the round trip below expects.
  std::optional<std::string> TicketFieldName;
  static constexpr auto kJson = json::Members(
      json::Member("groupId", &ScheduleOption::GroupId),
      json::Member("group", &ScheduleOption::Group), json::Member("value", &ScheduleOption::Value),
      json::Member("tickFieldName", &ScheduleOption::TicketFieldName));
  bool operator==(const ScheduleOption&) const = default;
};

struct Schedule {
  std::string TransactionId;
  std::int64_t Start = 0;
  std::int64_t End = 0;
  std::int64_t LockRfId = 0;
  std::optional<std::string> LockDescription;
  std::optional<std::string> JobCard;
  Keyholder Holder;
  std::vector<ScheduleOption> TransactionOptions;
  // jobCard alone carries kOmitEmpty, so the null it is read from becomes nullopt and is dropped
  // when written.
  static constexpr auto kJson = json::Members(
      json::Member("transId", &Schedule::TransactionId),
      json::Member("transStart", &Schedule::Start), json::Member("transEnd", &Schedule::End),
      json::Member("lockRfId", &Schedule::LockRfId),
      json::Member("lockDescription", &Schedule::LockDescription),
      json::Member("jobCard", &Schedule::JobCard, json::kOmitEmpty),
      json::Member("keyholder", &Schedule::Holder),
      json::Member("transOptions", &Schedule::TransactionOptions));
  bool operator==(const Schedule&) const = default;
};

TEST(JsonRecord, RealisticScheduleRoundTrip) {
  // As the platform might send it: other key spellings, extra members, nulls.
  const char* body = R"({
    "TransID": "T-1001", "transStart": 1700000000, "transEnd": 1700003600,
    "lockRfId": 9007199254740993, "lockDescription": "1042 Harbour Road\nGate 2",
    "jobCard": null, "siteColour": "blue",
    "keyholder": {"userId": "u-7", "email": "", "groupId": 12,
                  "tags": [{"tagId": 1, "name": "Contractor", "colour": -16777216}]},
    "transOptions": [{"groupId": 3, "group": "Reason", "value": "Repair",
                      "tickFieldName": "reason"},
                     {"groupId": 4, "group": "CompanyName", "value": "Ostra \u00c5s"}]
  })";
  auto schedule = json::Read<Schedule>(body);
  ASSERT_TRUE(schedule) << schedule.error().Text();
  EXPECT_EQ(schedule->TransactionId, "T-1001");
  // A double cannot hold this value exactly, so the check shows that integers are read without
  // passing through floating point.
  EXPECT_EQ(schedule->LockRfId, 9007199254740993);
  EXPECT_EQ(schedule->JobCard, std::nullopt);
  EXPECT_EQ(schedule->Holder.Tags, (std::vector<Tag>{{1, "Contractor", -16777216}}));
  ASSERT_EQ(schedule->TransactionOptions.size(), 2u);
  EXPECT_EQ(schedule->TransactionOptions[1].Value, "Ostra \xC3\x85s");
  EXPECT_EQ(schedule->TransactionOptions[1].TicketFieldName, std::nullopt);

  // It is given a value to show that an unlisted member stays out of the output.
  schedule->Holder.GroupName = "not sent";
  const std::string written = json::Write(*schedule);
  EXPECT_EQ(written,
            R"({"transId":"T-1001","transStart":1700000000,"transEnd":1700003600,)"
            R"("lockRfId":9007199254740993,"lockDescription":"1042 Harbour Road\nGate 2",)"
            R"("keyholder":{"userId":"u-7","email":"","groupId":12,)"
            R"("tags":[{"tagId":1,"name":"Contractor","colour":-16777216}]},)"
            R"("transOptions":[{"groupId":3,"group":"Reason","value":"Repair",)"
            R"("tickFieldName":"reason"},{"groupId":4,"group":"CompanyName",)"
            "\"value\":\"Ostra \xC3\x85s\",\"tickFieldName\":null}]}");

  auto again = json::Read<Schedule>(written);
  ASSERT_TRUE(again) << again.error().Text();
  // It is cleared before comparing because it was set by hand above and reading never fills it.
  schedule->Holder.GroupName.reset();
  EXPECT_EQ(*again, *schedule);
}

}  // namespace test_records
