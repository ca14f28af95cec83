// The OTA operations beyond the request pattern.

#include "tessard/quarn/iot_client_fixture_for_test.h"

namespace tessard::quarn::testing {
namespace {

// Covers the update lookup, a 404 on it, and how DeviceInUpgradeWindow reads each kind of result:
// any non-null value, even false or 0, counts as inside, and only null counts as outside.
TEST_F(TessardIotClient, UpdateCheckAndWindow) {
  peer_.AnswerResult(IotRoute::kOtaCheck, {{"euid", "E1"}, {"deviceId", 9}, {"referenceId", 12},
                                           {"version", "2.1"}, {"start", 1700000000},
                                           {"firmwareId", 3}});
  auto update = client().CheckForUpdate("E1");
  ASSERT_TRUE(update) << update.error().Text();
  // The first check is on the Result; this one is on the optional inside it, which must hold an
  // update for a non-null result.
  ASSERT_TRUE(*update);
  EXPECT_EQ((*update)->DeviceId, 9);
  EXPECT_EQ((*update)->ReferenceId, 12);
  EXPECT_EQ((*update)->Start, 1700000000);
  EXPECT_EQ((*update)->FirmwareId, 3);

  peer_.Answer(IotRoute::kOtaCheck, {.status = 404});
  auto failed = client().CheckForUpdate("E1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "failed check for update");

  struct Case {
    const char* name;
    Record result;
    bool want;
  } windows[] = {{"false", false, true}, {"0", 0, true}, {"object", {{"ok", 1}}, true},
                 {"null", nullptr, false}};
  for (const Case& c : windows) {
    SCOPED_TRACE(c.name);
    peer_.AnswerResult(IotRoute::kOtaValidate, c.result);
    auto in = client().DeviceInUpgradeWindow(9, "r 1");
    ASSERT_TRUE(in) << in.error().Text();
    EXPECT_EQ(*in, c.want);
  }
  // The log is not cleared inside the loop, so the four cases together must log this line exactly
  // once, from the null case alone.
  EXPECT_EQ(log_.WithMessage("No schedule found for reference r 1").size(), 1u);
  peer_.Answer(IotRoute::kOtaValidate, {.status = 500});
  auto outside = client().DeviceInUpgradeWindow(9, "r 1");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().Text(), "failed validate upgrade window");
}

// 3 << 20 is 3,145,728 bytes. Byte i is (i * 131) >> 3 cut to a char, so byte 0 is '\0' and byte 1
// is 16. The second body is a valid envelope, which shows that GetFirmware returns bodies raw
// instead of decoding them.
TEST_F(TessardIotClient, FirmwareComesBackByteForByte) {
  std::string image(3 << 20, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131) >> 3);
  std::string json = TessardPlatformPeer::Envelope({{"not", "an envelope to read"}});
  for (const std::string* body : {&image, &json}) {
    peer_.Answer(IotRoute::kOtaFirmware, {.status = 200,
                                          .headers = {{"Content-Type", "application/octet-stream"}},
                                          .body = *body});
    auto got = client().GetFirmware(9, "r-1");
    ASSERT_TRUE(got) << got.error().Text();
    // Compared with == rather than EXPECT_EQ, so a failure prints only the two sizes instead of
    // megabytes of bytes.
    EXPECT_TRUE(*got == *body) << "the body differs; sizes " << got->size() << " and "
                               << body->size();
  }
  peer_.Reset(IotRoute::kOtaFirmware);
  auto missing = client().GetFirmware(9, "r-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "failed retrieve firmware");
}

// Takes EvaluateOtaSchedules through each kind of result: an integer is returned as is, a text or
// a fraction reads as 0, a null fails with ErrorNoEvaluation's text, and a 500 fails with the
// request error.
TEST_F(TessardIotClient, EvaluationCounts) {
  struct Case {
    const char* name;
    std::optional<Record> result;  // none: a 500
    std::optional<int64_t> want;
    std::string error;
  } cases[] = {
      {"7", Record(7), 7, ""},
      {"text", Record("3"), 0, ""},
      {"fraction", Record(2.5), 0, ""},
      {"null", Record(nullptr), std::nullopt, "expect count to be zero"},
      {"500", std::nullopt, std::nullopt, "failed to evaluate schedules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.result) {
      peer_.AnswerResult(IotRoute::kOtaEvaluate, *c.result);
    } else {
      peer_.Answer(IotRoute::kOtaEvaluate, {.status = 500});
    }
    // Cleared after the answer is set and before the call, so each case counts only its own log
    // lines.
    log_.Clear();
    auto got = client().EvaluateOtaSchedules();
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
    // The success line comes right after the 200 and before the result is read, so the null case
    // also logs it once, while the 500 case does not.
    EXPECT_EQ(log_.WithMessage("Successfully evaluated OTA schedules.").size(), c.result ? 1u : 0u);
  }
  EXPECT_EQ(log_.WithMessage("No OTA schedules evaluated").size(), 0u);  // cleared per case
}

// Links keep the platform's order. The third item uses "ID" and "deviceid" and still reads as id 3
// and deviceId 12. A missing or null device reads as std::nullopt.
TEST_F(TessardIotClient, LinkPagesKeepTheirOrder) {
  const Record list = Record::parse(R"([
      {"id":1,"deviceId":10,"scheduleId":6,"firmwareId":5,"device":{"euid":"E10"}},
      {"id":2,"deviceId":11,"scheduleId":6,"firmwareId":5},
      {"ID":3,"deviceid":12,"scheduleId":6,"firmwareId":5,"device":null}])");
  peer_.AnswerResult(IotRoute::kOtaLinks,
                     {{"list", list}, {"count", 3}, {"limit", 100}, {"offset", 0}});
  auto links = client().FindPendingOtaSchedulesBySchedule(6, 0, 100);
  ASSERT_TRUE(links) << links.error().Text();
  const std::vector<dto::ScheduleOtaLink> want{{1, 10, 6, 5, dto::Device{"E10"}},
                                               {2, 11, 6, 5, std::nullopt},
                                               {3, 12, 6, 5, std::nullopt}};
  EXPECT_EQ(*links, want);

  // The platform's own empty page, and no page at all, end a job's paging.
  peer_.Reset(IotRoute::kOtaLinks);
  auto empty = client().FindPendingOtaSchedulesByFirmware(5, 100, 100);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
  // A null result is not an error either; it also ends paging with an empty list.
  peer_.AnswerResult(IotRoute::kOtaLinks, nullptr);
  auto none = client().FindPendingOtaSchedulesByFirmware(5, 100, 100);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  // Each bad shape fails with the given error prefix and leaves exactly one client record, at
  // error level in the pagination module. That record comes from ReadPage for the page itself and
  // from ReadLinks for its items.
  struct Bad {
    const char* name;
    Record result;
    std::string error;
    std::string log;
  } bad[] = {
      {"page is a list", Record::array(), "failed unmarshal pagination list: json",
       "Could not unmarshal Quarn pagination list. ["},
      {"count is a text", {{"list", Record::array()}, {"count", "1"}},
       "failed unmarshal pagination list: json", "Could not unmarshal Quarn pagination list. ["},
      {"id is a text", {{"list", {{{"id", "1"}}}}}, "failed unmarshal pagination items: json",
       "Could not unmarshal items from pagination list. ["},
      {"list is an object", {{"list", {{"id", 1}}}}, "failed unmarshal pagination items: json",
       "Could not unmarshal items from pagination list. ["},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    peer_.AnswerResult(IotRoute::kOtaLinks, b.result);
    log_.Clear();
    auto got = client().FindPendingOtaSchedulesBySchedule(6, 0, 100);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Text().starts_with(b.error)) << got.error().Text();
    const auto records = ClientRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0]["message"].get<std::string>().starts_with(b.log)) << records[0].dump();
    EXPECT_EQ(records[0]["module"], "pagination");
    EXPECT_EQ(records[0]["level"], "error");
  }
  // A 204 is a success status in HTTP, but it fails here because Exchange accepts only 200.
  peer_.Answer(IotRoute::kOtaLinks, {.status = 204});
  auto failed = client().FindPendingOtaSchedulesBySchedule(6, 0, 100);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "failed execute ota schedule link retrieval");
}

// Empty inputs return Ok before any request is built, which Requests() being empty confirms.
TEST_F(TessardIotClient, LinkUpdatesAndCompletions) {
  ASSERT_TRUE(client().UpdateOtaScheduleLinks({}, "u1"));
  ASSERT_TRUE(client().DeleteOtaScheduleLinks({}, "u1"));
  EXPECT_TRUE(peer_.Requests().empty());

  ASSERT_TRUE(client().UpdateOtaScheduleLinks({{1, 2, 3, 4, std::nullopt}}, "u1"));
  ASSERT_TRUE(client().DeleteOtaScheduleLinks({1}, "u1"));
  peer_.Answer(IotRoute::kOtaLinksUpdate, {.status = 500});
  // A 201 fails just as the 500 does, and both methods report only "failed".
  peer_.Answer(IotRoute::kOtaLinksDelete, {.status = 201});
  auto update = client().UpdateOtaScheduleLinks({{1, 2, 3, 4, std::nullopt}}, "u1");
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().Text(), "failed");
  auto del = client().DeleteOtaScheduleLinks({1}, "u1");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().Text(), "failed");

  auto done = client().CompleteScheduleTask(7);
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
  peer_.Answer(IotRoute::kOtaFirmwareComplete, {.status = 500});
  auto notDone = client().CompleteFirmwareTask(3);
  ASSERT_TRUE(notDone) << "a failed completion is false, not an error";
  EXPECT_FALSE(*notDone);

  peer_.Answer(IotRoute::kOtaState, {.status = 404});
  auto state = client().UpdateFirmwareDownloadState({9, "r-1", "FAILED", "crc", std::nullopt, std::nullopt});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().Text(), "failed send device update");
  peer_.Reset(IotRoute::kOtaState);
  auto stateOk = client().UpdateFirmwareDownloadState({9, "r-1", "DONE", std::nullopt, "2.1", "1.0"});
  ASSERT_TRUE(stateOk);
  EXPECT_TRUE(*stateOk);

  // Only CompleteScheduleTask prints, and CompleteFirmwareTask does not. Stdout() ends the
  // capture, so it is called last, after every client call.
  EXPECT_EQ(Stdout(), "complete schedule taks 7\n");
}

}  // namespace
}  // namespace tessard::quarn::testing
