// The forwarder's paging and hand-over on a counting store and a recording platform client,
// and the clean-up's scheduling; the real table and platform are the integration test's.

#include "tessard/forwarder.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/virtual_clock.h"
#include "tessard/db/message_storage_stub_for_test.h"
#include "tessard/quarn/quarn_service_stub_for_test.h"
#include "tests/support/log_capture.h"

namespace tessard {
namespace {

using namespace std::chrono_literals;

// `ready` rows in state 8 (serial "s<i>", platform message "m<i>"); FindReady serves them a
// page at a time and records each call. The call numbered `closeAt` (from 1) closes the
// forwarder, so the poller ends at its next hand-over; the calls in `failAt` fail.
class CountingStore final : public db::testing::MessageStorageStub {
 public:
  // Attach must be called before Poll, since FindReady dereferences forwarder_ on reaching
  // closeAt.
  CountingStore(int ready, int closeAt, std::vector<int> failAt = {})
      : ready_(ready), closeAt_(closeAt), failAt_(std::move(failAt)) {}

  void Attach(Forwarder& forwarder) { forwarder_ = &forwarder; }

  base::Result<std::vector<dbo::Message>> FindReady(int64_t offset, int64_t limit) override {
    // calls_ and completed_ share one mutex, since the poller and the workers may reach them from
    // different threads.
    std::lock_guard lock(mu_);
    calls_.emplace_back(offset, limit);
    const int n = static_cast<int>(calls_.size());
    // Close comes before the page is returned. The page is still served, but the poller ends at
    // its hand-over, so those rows are never posted; in the 250-row case, the fourth call's 100
    // rows never reach the platform.
    if (n >= closeAt_) forwarder_->Close();
    // A failing call still counts as a call, so the retry of the same page gets the next call
    // number.
    if (std::find(failAt_.begin(), failAt_.end(), n) != failAt_.end()) {
      return base::Fail(base::Error("failed find message: connection lost"));
    }
    std::vector<dbo::Message> page;
    // Serves rows from offset up to the smaller of ready_ and offset + limit. For example, 250
    // rows at offset 200 give ids 200 to 249, a short page of 50.
    for (int64_t i = offset; i < std::min<int64_t>(ready_, offset + limit); ++i) {
      dbo::Message m;
      m.ID = "id-" + std::to_string(i);
      m.Serial = "s" + std::to_string(i);
      m.State = dbo::MessageStateReady;
      m.QuarnMessage = "m" + std::to_string(i);
      page.push_back(std::move(m));
    }
    return page;
  }
  bool Completed(std::string_view id) override {
    std::lock_guard lock(mu_);
    completed_.emplace_back(id);
    return true;
  }

  std::vector<std::pair<int64_t, int64_t>> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> CompletedIds() const {
    std::lock_guard lock(mu_);
    return completed_;
  }

 private:
  const int ready_;
  const int closeAt_;
  const std::vector<int> failAt_;
  Forwarder* forwarder_ = nullptr;
  mutable std::mutex mu_;
  std::vector<std::pair<int64_t, int64_t>> calls_;
  std::vector<std::string> completed_;
};

// Takes the posts whose message is not in `refused`, and records every post.
class RecordingPlatform final : public quarn::testing::QuarnServiceStub {
 public:
  explicit RecordingPlatform(std::vector<std::string> refused = {}) : refused_(std::move(refused)) {}
  // Records the post first, then answers false only for messages listed in refused_.
  bool SendDeviceUpdate(std::string_view message) const override {
    std::lock_guard lock(mu_);
    posts_.emplace_back(message);
    return std::find(refused_.begin(), refused_.end(), message) == refused_.end();
  }
  std::vector<std::string> Posts() const {
    std::lock_guard lock(mu_);
    return posts_;
  }

 private:
  const std::vector<std::string> refused_;
  mutable std::mutex mu_;
  // mutable because SendDeviceUpdate is const.
  mutable std::vector<std::string> posts_;
};

using Calls = std::vector<std::pair<int64_t, int64_t>>;

// The table pins both hash(serial) and the worker index hash % kForwarderWorkers. Changing the
// hash or the worker count moves serials between workers and fails here.
TEST(TessardForwarder, SerialPicksItsWorkerByFnv1a) {
  struct Case {
    std::string serial;
    uint32_t hash;
    uint32_t queue;
  } cases[] = {
      {"", 0x811c9dc5u, 1},
      {"a", 0xe40c292cu, 0},
      {"abc", 0x1a47e90bu, 3},
      {"863266050581563", 0x6d7c1593u, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(hash(c.serial), c.hash);
    EXPECT_EQ(hash(c.serial) % kForwarderWorkers, c.queue);
  }
}

// A full page always leads to a read at the next offset. A short or empty page ends the pass and
// is followed by one pause; an empty store therefore pauses after every read.
TEST(TessardForwarder, PagesOfAHundredThenOnePause) {
  struct Case {
    std::string name;
    int ready;
    int closeAt;
    Calls calls;
    std::vector<int64_t> sleeps;  // ms
  } cases[] = {
      {"250 rows", 250, 4, {{0, 100}, {100, 100}, {200, 100}, {0, 100}}, {1500}},
      {"exactly 100", 100, 3, {{0, 100}, {100, 100}, {0, 100}}, {1500}},
      {"none", 0, 3, {{0, 100}, {0, 100}, {0, 100}}, {1500, 1500}},
  };
  // Traces: "250 rows" reads 0, 100 and then 200, which is short with 50 rows, pauses, and its
  // fourth read closes. "exactly 100" reads 0 in full, then 100, which is empty, pauses, and its
  // third read closes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each sleep is recorded in Sleeps(), in milliseconds, and moves the virtual clock.
    base::VirtualClock clock(1'700'000'000, base::VirtualClock::SleepMode::kMoveTime);
    CountingStore store(c.ready, c.closeAt);
    RecordingPlatform platform;
    {
      // The forwarder is destroyed at the end of the block; the stubs are checked only after that.
      Forwarder forwarder(platform, store, 1500ms, clock);
      store.Attach(forwarder);
      forwarder.StartWorkers();
      forwarder.Poll();
    }  // the workers have finished their rows
    EXPECT_EQ(store.Calls(), c.calls);
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
    // Every row of the pass was posted once and completed.
    EXPECT_EQ(platform.Posts().size(), static_cast<size_t>(c.ready));
    EXPECT_EQ(store.CompletedIds().size(), static_cast<size_t>(c.ready));
  }
}

TEST(TessardForwarder, FailedReadWaitsFiveSecondsAndReadsTheSamePage) {
  test_support::LogCapture log;
  base::VirtualClock clock(1'700'000'000, base::VirtualClock::SleepMode::kMoveTime);
  // 150 rows; the second call fails and the fifth closes.
  CountingStore store(150, 5, {2});
  RecordingPlatform platform;
  {
    Forwarder forwarder(platform, store, 1s, clock);
    store.Attach(forwarder);
    forwarder.StartWorkers();
    forwarder.Poll();
  }
  // Trace: 0 gives 100 rows. 100 fails, then a 5000 ms wait, and the same page again gives 50, a
  // short page. Then a 1000 ms pause, and a new pass reads 0 and then 100, which closes.
  EXPECT_EQ(store.Calls(), (Calls{{0, 100}, {100, 100}, {100, 100}, {0, 100}, {100, 100}}));
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{5000, 1000}));
  // One error record, with the store's error text in brackets.
  const auto failed = log.WithMessage(
      "Failed to retrieve messages from Quarn. [failed find message: connection lost]");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "error");
}

TEST(TessardForwarder, RefusedPostLeavesItsRowAndNotTheSerialsNextRows) {
  base::VirtualClock clock(1'700'000'000, base::VirtualClock::SleepMode::kMoveTime);
  // One serial on one worker: rows 0 to 2 in page order; the platform refuses row 1.
  class OneSerialStore final : public db::testing::MessageStorageStub {
   public:
    Forwarder* forwarder = nullptr;
    std::mutex mu;
    std::vector<std::string> completed;
    int calls = 0;
    // Every call returns the same three rows of one serial, so one worker gets them all in page
    // order. The second call closes, so only the first page is posted.
    base::Result<std::vector<dbo::Message>> FindReady(int64_t, int64_t) override {
      if (++calls == 2) forwarder->Close();
      std::vector<dbo::Message> page(3);
      for (int i = 0; i < 3; ++i) {
        page[i].ID = "id-" + std::to_string(i);
        page[i].Serial = "863266050581563";
        page[i].QuarnMessage = "m" + std::to_string(i);
      }
      return page;
    }
    bool Completed(std::string_view id) override {
      std::lock_guard lock(mu);
      completed.emplace_back(id);
      return true;
    }
  } store;
  // The platform refuses only m1.
  RecordingPlatform platform({"m1"});
  {
    Forwarder forwarder(platform, store, 1s, clock);
    store.forwarder = &forwarder;
    forwarder.StartWorkers();
    forwarder.Poll();
  }
  // m2 is still posted after m1 was refused: a refusal holds back no later row of the same serial.
  EXPECT_EQ(platform.Posts(), (std::vector<std::string>{"m0", "m1", "m2"}));
  // Only the refused row stays uncompleted.
  EXPECT_EQ(store.completed, (std::vector<std::string>{"id-0", "id-2"}));
}

TEST(TessardForwarder, CleanUpIsScheduledByItsExpressionOrReported) {
  class DeletingStore final : public db::testing::MessageStorageStub {
   public:
    std::vector<base::Duration> ages;
    base::Status DeleteHandledMessage(base::Duration age) override {
      ages.push_back(age);
      return {};
    }
  } store;
  // The callable from deleteHandledMessagesJob passes its age to DeleteHandledMessage when called.
  deleteHandledMessagesJob(store, std::chrono::hours(1488))();
  EXPECT_EQ(store.ages, (std::vector<base::Duration>{std::chrono::hours(1488)}));

  test_support::LogCapture log;
  base::CronScheduler cron(base::Zone::Load("Europe/Berlin").value());
  // A valid six-field expression is scheduled and logs nothing.
  EXPECT_TRUE(scheduleCleanUp(cron, "0 0 3 * * *", [] {}));
  EXPECT_TRUE(log.Records().empty());
  // 61 is outside the seconds field, so scheduling fails with one error record.
  EXPECT_FALSE(scheduleCleanUp(cron, "61 * * * * *", [] {}));
  const auto records = log.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "error");
  EXPECT_TRUE(records[0]["message"].get<std::string>().starts_with("Could not schedule clean-up. ["))
      << records[0].dump();
}

}  // namespace
}  // namespace tessard
