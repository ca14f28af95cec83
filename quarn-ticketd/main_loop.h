#pragma once

// The daemon's endless loop and its sync cursor.
//
// Each cycle walks the platform's schedules of the hour that begins at the cursor and hands
// them to the schedule handler. After a start the loop first catches up: the cursor moves by
// a step that starts at 3600 s and is halved whenever it would pass the present, with no
// event-log pass and no pause, until the step falls below the check period. From then on each
// cycle runs one event-log pass and moves the cursor by one of three rules:
//   the pass took less than the period   sleep the period, cursor += period
//   the pass took 3600 s or more         warn "We are behind...", cursor += 3600
//   otherwise                            cursor = the present
// The cursor row (last_sync, id 1) is written after every cycle, so a restart resumes where
// the daemon stopped. All times of the rules are Unix seconds, the fraction dropped; the
// period counts in whole seconds there, and the pause sleeps its full duration.
//
// Everything runs on the caller's thread: the walk, each handleSchedule and the pass one
// after another, so they never overlap. The clock, the handlers and the gauge must outlive
// the loop; the store is a shared handle.

#include <cstdint>
#include <functional>

#include "base/clock.h"
#include "base/error.h"
#include "base/metrics.h"
#include "base/parse.h"
#include "quarn-ticketd/handlers/interfaces.h"
#include "quarn-ticketd/models/records.h"
#include "quarn-ticketd/models/store.h"
#include "quarn-ticketd/service/quarn/quarn_service.h"

namespace quarn_ticketd {

// The id of the cursor row.
inline constexpr int64_t kCursorRowId = 1;
// The span of every walk, and the first catch-up step, in seconds.
inline constexpr int64_t kWindowSeconds = 3600;

// The row the first cycle starts from: row kCursorRowId, created with the present time when
// there is none. With `ignoreSync` the cursor is the present time instead (logged at info,
// module "testing"); the row keeps its stored value until the first cycle writes it. The
// error is the store's when the row can be neither read nor created.
[[nodiscard]] base::Result<models::LastSync> prepareCursor(models::Store& store,
                                                           const base::Clock& clock,
                                                           bool ignoreSync);

// IQuarnService::WalkActiveSchedules, or a stand-in.
using Walk = std::function<base::Status(int64_t start, int64_t span,
                                        const quarn::HandleSchedule& callback)>;

// Whether the store is still the daemon's (StoreGuard::Check), asked before each cycle.
using StoreCheck = std::function<base::Status()>;

class MainLoop {
 public:
  // `checkPeriod` must be at least one second (start-up raises shorter ones); below it the
  // catch-up would never end. `cursor` comes from prepareCursor. A `storeCheck` that fails
  // before a cycle ends the process with a fatal record ("The store is no longer this
  // daemon's: ..."), so that no case is made into a store that is gone and a supervisor
  // starts the daemon again on the store as it is now.
  MainLoop(models::Store store, const base::Clock& clock, Walk walk,
           handlers::IScheduleHandler& scheduleHandler, handlers::IEventHandler& eventHandler,
           base::Duration checkPeriod, models::LastSync cursor,
           base::Gauge& scheduleGauge, StoreCheck storeCheck = {});

  // One cycle: the store check, walk, gauge, the catch-up or the pass with its rule, then the
  // cursor row. Errors of the walk and of the row's write are not reported; the loop goes on.
  void runCycle();
  // runCycle for ever.
  [[noreturn]] void run();

  [[nodiscard]] int64_t cursor() const { return row_.LastCheckTime; }
  [[nodiscard]] int64_t step() const { return step_; }
  [[nodiscard]] bool catchingUp() const { return catchingUp_; }

 private:
  // The catch-up rule at t1: halves the step, ends the catch-up or moves the cursor.
  void catchUp(int64_t t1);
  // The event-log pass and the rule that moves the cursor after it.
  void pass(int64_t t1);

  models::Store store_;
  const base::Clock& clock_;
  const Walk walk_;
  handlers::IScheduleHandler& scheduleHandler_;
  handlers::IEventHandler& eventHandler_;
  const base::Duration checkPeriod_;
  const int64_t periodSeconds_;  // checkPeriod_, whole seconds
  base::Gauge& scheduleGauge_;
  const StoreCheck storeCheck_;
  models::LastSync row_;
  int64_t step_ = kWindowSeconds;
  bool catchingUp_ = true;
};

}  // namespace quarn_ticketd
