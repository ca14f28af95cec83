#include "quarn-ticketd/main_loop.h"

#include <chrono>

#include "base/db/querier.h"
#include "base/log.h"

namespace quarn_ticketd {

base::Result<models::LastSync> prepareCursor(models::Store& store, const base::Clock& clock,
                                             bool ignoreSync) {
  auto row = store.FindLastSync(kCursorRowId);
  if (!row) {
    if (!row.error().Is(base::db::ErrNoRows)) return base::Fail(row.error());
    models::LastSync created{.ID = kCursorRowId, .LastCheckTime = clock.NowSeconds()};
    if (auto done = store.CreateLastSync(created, clock.Now()); !done) {
      return base::Fail(done.error());
    }
    row = created;
  }
  if (ignoreSync) {
    base::log::Module("testing").Info("Set last check to now.");
    row->LastCheckTime = clock.NowSeconds();
  }
  return row;
}

MainLoop::MainLoop(models::Store store, const base::Clock& clock, Walk walk,
                   handlers::IScheduleHandler& scheduleHandler,
                   handlers::IEventHandler& eventHandler, base::Duration checkPeriod,
                   models::LastSync cursor, base::Gauge& scheduleGauge, StoreCheck storeCheck)
    : store_(std::move(store)),
      clock_(clock),
      walk_(std::move(walk)),
      scheduleHandler_(scheduleHandler),
      eventHandler_(eventHandler),
      checkPeriod_(checkPeriod),
      periodSeconds_(std::chrono::duration_cast<std::chrono::seconds>(checkPeriod).count()),
      scheduleGauge_(scheduleGauge),
      storeCheck_(std::move(storeCheck)),
      row_(std::move(cursor)) {}

void MainLoop::runCycle() {
  if (storeCheck_) {
    if (auto held = storeCheck_(); !held) {
      base::log::Logger().Fatal("The store is no longer this daemon's: {}", held.error().Text());
    }
  }
  const base::TimePoint walkStart = clock_.Now();
  // A failed walk is walked again by a later cycle; what it handed over stays handled.
  (void)walk_(row_.LastCheckTime, kWindowSeconds,
              [this](const quarn::Schedule& schedule, const quarn::GroupMap& groups) {
                scheduleHandler_.handleSchedule(schedule, groups);
              });
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - walkStart);
  scheduleGauge_.Set(static_cast<double>(took.count()));

  const int64_t t1 = clock_.NowSeconds();
  if (catchingUp_) {
    catchUp(t1);
  } else {
    pass(t1);
  }
  // A failed write leaves the cursor in memory; the next cycle writes it again.
  (void)store_.SaveLastSync(row_, clock_.Now());
}

void MainLoop::run() {
  for (;;) runCycle();
}

void MainLoop::catchUp(int64_t t1) {
  while (t1 < row_.LastCheckTime + step_) {
    step_ /= 2;
    if (step_ < periodSeconds_) {
      // The cycle that ends the catch-up leaves the cursor where it was.
      catchingUp_ = false;
      return;
    }
  }
  row_.LastCheckTime += step_;
}

void MainLoop::pass(int64_t t1) {
  eventHandler_.CheckLogs();
  const int64_t t2 = clock_.NowSeconds();
  const int64_t took = t2 - t1;
  if (took < periodSeconds_) {
    clock_.Sleep(checkPeriod_);
    row_.LastCheckTime += periodSeconds_;
  } else if (took >= kWindowSeconds) {
    base::log::Logger().Warn("We are behind adjusting to request window size");
    row_.LastCheckTime += kWindowSeconds;
  } else {
    row_.LastCheckTime = t2;
  }
}

}  // namespace quarn_ticketd
