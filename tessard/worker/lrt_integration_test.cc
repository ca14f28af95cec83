/*
 * Runs the link workers against OtaJobFixture, whose fake platform serves pending links and
 * records each request and whose fake queue records commands. The tests check page queries, delete
 * bodies, pushed jobs, completion calls and printed text. Requests and commands accumulate over
 * the Run calls of one test, so several checks compare totals or counts taken before a run.
 */
#include <gtest/gtest.h>

#include "tessard/worker/lrt_clear.h"
#include "tessard/worker/lrt_update.h"
#include "tessard/worker/ota_job_fixture_for_test.h"
#include "tests/support/print_capture.h"

namespace tessard::worker {
namespace {

using nlohmann::json;
using testing::IotRoute;
using testing::PeerResponse;

class OtaLinkPaging : public testing::OtaJobFixture {};

TEST_F(OtaLinkPaging, PagesAreAskedForByOffsetUntilAShortOne) {
  struct Case {
    long long links;
    std::vector<const char*> offsets;
  } cases[] = {{250, {"0", "100", "200"}}, {100, {"0", "100"}}, {0, {"0"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links);
    // Page targets accumulate across cases, so only those after `before` belong to this run.
    const std::size_t before = PageTargets().size();
    ServeLinks(c.links);
    // "purge" matches neither "delete" nor "suspend", so the job only reads the pages and then
    // completes.
    ASSERT_TRUE(Run(ScheduleLinkClearWorker{services()}, json::array({"purge", 12, "u1"})));
    const auto targets = PageTargets();
    ASSERT_EQ(targets.size() - before, c.offsets.size());
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      // Each page request carries the schedule id, the PENDING outcome, its offset and the limit
      // 100, e.g. 250 links give offsets 0, 100 and 200.
      const auto query = test_support::PeerQuery::FromTarget(targets[before + i]);
      EXPECT_EQ(query.Get("scheduleId"), "12");
      EXPECT_EQ(query.Get("outcome"), "PENDING");
      EXPECT_EQ(query.Get("offset"), c.offsets[i]);
      EXPECT_EQ(query.Get("limit"), "100");
    }
  }
  // The kind "purge" reads the pages and changes nothing, then completes the task.
  EXPECT_TRUE(peer_.RequestsOf(IotRoute::kOtaLinksDelete).empty());
  EXPECT_TRUE(faktory_.commands("PUSH").empty());
  // Three runs, so exactly three completion requests, one each.
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kOtaScheduleComplete).size(), 3u);
}

TEST_F(OtaLinkPaging, AFailedPageFailsTheJobBeforeCompletion) {
  // The links are served so that a page request fails; both kinds that act on pages, then the
  // update and firmware workers, must fail.
  ServeLinks(250, 100);
  for (const char* kind : {"delete", "suspend"}) {
    SCOPED_TRACE(kind);
    auto failed = Run(ScheduleLinkClearWorker{services()}, json::array({kind, 12, "u1"}));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().Text().empty());
  }
  EXPECT_FALSE(Run(ScheduleLinkUpdateWorker{services()}, json::array({"x", 12, "u1"})));
  EXPECT_FALSE(Run(FirmwareScheduleClearWorker{services()}, json::array({"delete", 4, "u1"})));
  // Neither completion route is called, since runLinkJob returns the walk's error before
  // completing.
  EXPECT_TRUE(peer_.RequestsOf(IotRoute::kOtaScheduleComplete).empty());
  EXPECT_TRUE(peer_.RequestsOf(IotRoute::kOtaFirmwareComplete).empty());
}

class OtaLinkJobs : public testing::OtaJobFixture {};

// Expected id lists: the served links carry ids from 1000 by position, so idList(0, 3) is
// "[1000,1001,1002]".
std::string idList(long long from, long long to) {
  json ids = json::array();
  for (long long i = from; i < to; ++i) ids.push_back(1000 + i);
  return ids.dump();
}

TEST_F(OtaLinkJobs, DeleteSendsEachPagesIdsThenCompletesOnce) {
  ServeLinks(250);
  // 250 links give three delete requests with 100, 100 and 50 ids on the user's route, then a
  // single completion naming schedule 12.
  ASSERT_TRUE(Run(ScheduleLinkClearWorker{services()}, json::array({"delete", 12, "u1"})));
  const auto deletes = peer_.RequestsOf(IotRoute::kOtaLinksDelete);
  ASSERT_EQ(deletes.size(), 3u);
  EXPECT_EQ(deletes[0].target, "/quarnservice/iot/ota/schedule/link/delete/for/u1");
  EXPECT_EQ(deletes[0].body, idList(0, 100));
  EXPECT_EQ(deletes[1].body, idList(100, 200));
  EXPECT_EQ(deletes[2].body, idList(200, 250));
  const auto completions = peer_.RequestsOf(IotRoute::kOtaScheduleComplete);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].target, "/quarnservice/iot/ota/schedule/12/complete");

  // Refused deletes and a refused completion do not change the outcome.
  peer_.Answer(IotRoute::kOtaLinksDelete, PeerResponse{.status = 500});
  peer_.Answer(IotRoute::kOtaScheduleComplete, PeerResponse{.status = 500});
  // The job still succeeds because runLinkJob discards delete and completion results.
  EXPECT_TRUE(Run(ScheduleLinkClearWorker{services()}, json::array({"delete", 12, "u1"})));
}

TEST_F(OtaLinkJobs, SuspendPushesOneClearJobPerLinkWithTheDefaultRetry) {
  ServeLinks(150);
  ASSERT_TRUE(Run(ScheduleLinkClearWorker{services()}, json::array({"suspend", 12, "u1"})));
  // One push per link in link order, each carrying the device euid "E<i>", the queue "default" and
  // the retry 25.
  const auto pushes = faktory_.commands("PUSH");
  ASSERT_EQ(pushes.size(), 150u);
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    const json job = json::parse(pushes[i].payload);
    EXPECT_EQ(job["jobtype"], "OtaScheduleClear");
    EXPECT_EQ(job["args"], json::array({fmt::format("E{}", i)}));
    EXPECT_EQ(job["queue"], "default");
    EXPECT_EQ(job["retry"], 25);
  }
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kOtaScheduleComplete).size(), 1u);
  EXPECT_TRUE(peer_.RequestsOf(IotRoute::kOtaLinksDelete).empty());
}

TEST_F(OtaLinkJobs, ALinkWithoutADeviceFailsTheSuspendBeforeCompletion) {
  // Link 1120, the 121st, is served without a device: the 120 links before it are pushed across
  // two pages, then the job fails before completion.
  ServeLinks(150, -2, 120);
  auto failed = Run(ScheduleLinkClearWorker{services()}, json::array({"suspend", 12, "u1"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "link 1120 has no device record");
  EXPECT_EQ(faktory_.commands("PUSH").size(), 120u);
  EXPECT_TRUE(peer_.RequestsOf(IotRoute::kOtaScheduleComplete).empty());
}

TEST_F(OtaLinkJobs, UpdateHandsEveryPageBackThenCompletes) {
  ServeLinks(100);
  // The unknown kind "whatever" still sends pages; 100 links mean a second, empty page, hence two
  // page targets but one update request.
  ASSERT_TRUE(Run(ScheduleLinkUpdateWorker{services()}, json::array({"whatever", 12, "u1"})));
  const auto updates = peer_.RequestsOf(IotRoute::kOtaLinksUpdate);
  ASSERT_EQ(updates.size(), 1u);  // the empty second page sends nothing
  EXPECT_EQ(updates[0].target, "/quarnservice/iot/ota/schedule/link/for/u1");
  const json sent = json::parse(updates[0].body.value_or(""));
  ASSERT_EQ(sent.size(), 100u);
  EXPECT_EQ(sent[0]["id"], 1000);
  EXPECT_EQ(sent[99]["device"]["euid"], "E99");
  EXPECT_EQ(PageTargets().size(), 2u);
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kOtaScheduleComplete).size(), 1u);
}

TEST_F(OtaLinkJobs, FirmwareClearPrintsItsArgumentsAndDeletesOnlyForDelete) {
  ServeLinks(3);
  {
    test_support::PrintCapture printed;
    // The printed arguments come from goValueText, so the list shows as "[delete 4 u1]" inside the
    // outer brackets.
    ASSERT_TRUE(Run(FirmwareScheduleClearWorker{services()}, json::array({"delete", 4, "u1"})));
    EXPECT_EQ(printed.Text(),
              "FirmwareScheduleClearWorker running ===================================[[delete 4 "
              "u1]]\n");
  }
  // A firmware job queries by firmwareId rather than scheduleId.
  const auto query = test_support::PeerQuery::FromTarget(PageTargets().at(0));
  EXPECT_EQ(query.Get("firmwareId"), "4");
  EXPECT_EQ(query.Get("outcome"), "PENDING");
  const auto deletes = peer_.RequestsOf(IotRoute::kOtaLinksDelete);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].body, idList(0, 3));
  auto completions = peer_.RequestsOf(IotRoute::kOtaFirmwareComplete);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].target, "/quarnservice/iot/ota/firmware/4/complete");

  // "suspend" on a firmware only reads pages: no new delete and no push, but a second completion.
  ASSERT_TRUE(Run(FirmwareScheduleClearWorker{services()}, json::array({"suspend", 4, "u1"})));
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kOtaLinksDelete).size(), 1u);
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kOtaFirmwareComplete).size(), 2u);
  EXPECT_TRUE(faktory_.commands("PUSH").empty());
}

TEST_F(OtaLinkJobs, BadArgumentsFailWithoutAPlatformCall) {
  ServeLinks(10);
  // Each list is wrong in a different place, and 1e30 lies outside the 64-bit range.
  const json bad[] = {json::array({"delete", "12", "u1"}), json::array({7, 12, "u1"}),
                      json::array({"delete", 12, 5}), json::array({"delete", 1e30, "u1"}),
                      json::array()};
  for (const json& args : bad) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(Run(ScheduleLinkClearWorker{services()}, args));
    EXPECT_FALSE(Run(ScheduleLinkUpdateWorker{services()}, args));
    EXPECT_FALSE(Run(FirmwareScheduleClearWorker{services()}, args));
  }
  // Every run failed at parse, so the platform received no request at all.
  EXPECT_TRUE(peer_.Requests().empty());
}

}  // namespace
}  // namespace tessard::worker
