/*
 * Tests how the platform records are written and read through base/json: member order, nulls and
 * left-out members on writing; matching without letter case, the last duplicate winning and strict
 * integers on reading.
 */
#include <gtest/gtest.h>

#include "base/json/read.h"
#include "base/json/write.h"
#include "tessard/dto/device.h"
#include "tessard/dto/envelope.h"
#include "tessard/dto/ota.h"

namespace tessard::dto {
namespace {

// Each case writes one record and compares the text exactly, so member order, null for an absent
// optional without kOmitEmpty, and omission with kOmitEmpty all count.
TEST(TessardRecords, BodiesAreWrittenAsThePlatformTakesThem) {
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"create", json::Write(QuarnDeviceCreate{std::nullopt, "0004A30B", 8, 4, "0004A30B"}),
       R"({"DeviceId":null,"DeviceName":"0004A30B","DeviceType":8,"DeviceCommunication":4,"euid":"0004A30B"})"},
      {"registered", json::Write(QuarnDeviceRegistered{42}), R"({"DeviceId":42})"},
      {"registered 0", json::Write(QuarnDeviceRegistered{0}), "{}"},
      {"version check",
       json::Write(DeviceVersionCheck::From(VersionInfo{"1.2", "0.9", std::nullopt})),
       R"({"version":"1.2","bootloaderVersion":"0.9","modemVersion":null})"},
      {"version check with modem",
       json::Write(DeviceVersionCheck::From(VersionInfo{"1.2", "0.9", "BG95"})),
       R"({"version":"1.2","bootloaderVersion":"0.9","modemVersion":"BG95"})"},
      {"activity", json::Write(ActivityLog{"device.future.message", 1700000000, R"({"time":1})"}),
       R"({"code":"device.future.message","time":1700000000,"meta":"{\"time\":1}"})"},
      {"activity bare", json::Write(ActivityLog{"device.future.message", {}, {}}),
       R"({"code":"device.future.message"})"},
      {"activity time 0", json::Write(ActivityLog{"c", 0, {}}), R"({"code":"c","time":0})"},
      {"state", json::Write(FirmwareUpdateState{7, "r-1", "DOWNLOADED", {}, {}, {}}),
       R"({"deviceId":7,"referenceId":"r-1","state":"DOWNLOADED"})"},
      {"state full", json::Write(FirmwareUpdateState{7, "r-1", "FAILED", "crc", "2.0", "1.1"}),
       R"({"deviceId":7,"referenceId":"r-1","state":"FAILED","error":"crc","version":"2.0","bootloaderVersion":"1.1"})"},
      {"links",
       json::Write(std::vector<ScheduleOtaLink>{{1, 2, 3, 4, Device{"E1"}}, {5, 6, 7, 8, {}}}),
       R"([{"id":1,"deviceId":2,"scheduleId":3,"firmwareId":4,"device":{"euid":"E1"}},)"
       R"({"id":5,"deviceId":6,"scheduleId":7,"firmwareId":8,"device":null}])"},
  };
  // The two zero cases differ: kOmitEmpty drops a plain int64 of 0, so QuarnDeviceRegistered{0}
  // gives {}, but it keeps an optional holding 0, so time 0 is written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// The envelope's keys match "RC", "Rm" and "SRC" whatever their case; "result" and then "Result"
// both match and the later one, {"b":2}, is kept; the unknown "extra" is ignored.
TEST(TessardRecords, EnvelopeMembersMatchWithoutLetterCaseAndTheLastWins) {
  auto env = json::Read<GenericResultStruct>(
      R"({"RC":200,"Rm":"OK","SRC":"SUCCESS","result":{"a":1},"Result":{"b":2},"extra":[]})");
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->RC, 200);
  EXPECT_EQ(env->Rm, "OK");
  EXPECT_EQ(env->Src, "SUCCESS");
  EXPECT_EQ(json::Dump(env->Result), R"({"b":2})");

  // A missing result leaves Result null rather than failing the read.
  auto missing = json::Read<GenericResultStruct>(R"({"rc":200})");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->Result.is_null());
}

TEST(TessardRecords, ReadsTheAnswersRecords) {
  // "UP" matches "up" regardless of case; a null meta and an absent profile both leave their
  // optional empty.
  auto profile = json::Read<DeviceProfile>(R"({"UP":"LnVw","meta":null,"version":"3"})");
  ASSERT_TRUE(profile) << profile.error().Text();
  EXPECT_EQ(profile->Up, "LnVw");
  EXPECT_EQ(profile->Version, "3");
  EXPECT_EQ(profile->Meta, std::nullopt);
  EXPECT_EQ(profile->Profile, std::nullopt);

  auto update = json::Read<DeviceOtaUpdate>(
      R"({"euid":"E1","deviceId":9,"referenceId":12,"version":"2.1","start":1700000000,"firmwareId":3})");
  ASSERT_TRUE(update) << update.error().Text();
  EXPECT_EQ(update->ReferenceId, 12);
  EXPECT_EQ(update->Start, 1700000000);

  // "mdmversion" still matches the key "mdmVersion" in another letter case.
  auto report = json::Read<VersionInfo>(R"({"version":"1","bootloaderVersion":"2","mdmversion":"m"})");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ModemVersion, "m");

  // Integers are integers only; a lenient reading keeps the other members.
  struct Case {
    const char* body;
  } mismatches[] = {{R"({"count":1.5})"}, {R"({"count":1e3})"}, {R"({"count":"3"})"}};
  for (const Case& c : mismatches) {
    SCOPED_TRACE(c.body);
    // 1.5, 1e3 and the string "3" are each refused for the integer count.
    EXPECT_FALSE(json::Read<PaginationList>(c.body));
  }
  PaginationList page;
  // The read still reports failure; count keeps its default 0, while limit and list, which both
  // come after the bad member, are filled.
  EXPECT_FALSE(json::ReadInto(std::string_view(R"({"count":"3","limit":100,"list":[1]})"), page));
  EXPECT_EQ(page.Count, 0);
  EXPECT_EQ(page.Limit, 100);
  EXPECT_EQ(json::Dump(page.List), "[1]");
}

}  // namespace
}  // namespace tessard::dto
