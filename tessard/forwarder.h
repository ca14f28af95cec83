#pragma once

// The forwarder of mode "mqtt": the poller reads the ready rows (state 8) a page at a time,
// oldest first, and hands each to one of four workers, always the same one for one serial;
// a worker posts its rows to the platform one at a time and completes those it accepted. So
// one device's rows reach the platform one after another, in the order they were stored.
//
//   Forwarder forwarder(quarnService, store, config.App.MessageSleepDuration);
//   forwarder.StartWorkers();
//   forwarder.Poll();                       // the main task; returns only after Close
//
// Order and repetition: a failed post leaves its row ready (no attempt count, no back-off)
// and does not hold back the serial's later rows; the next pass posts it again. A row still
// being posted when the next pass reads it is handed over again and posted once more after
// the first post: the platform sees a row at least once. While a worker posts, the poller
// waits at that worker's queue as soon as it has another row for it, and hands nothing to
// the others meanwhile.
//
// Thread-safety: Poll runs on one thread; the workers on their own. The service, the store
// and the clock must outlive the forwarder; they are shared with the intake.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/cron.h"
#include "base/hand_off.h"
#include "tessard/db/message_storage.h"
#include "tessard/dbo/message.h"
#include "tessard/quarn/quarn_service.h"

namespace tessard {

inline constexpr int kForwarderWorkers = 4;  // whatever MQTT_WORKERS says
inline constexpr int64_t kForwarderPage = 100;
// The wait after a failed read of the ready rows, before the same page is read again.
inline constexpr base::Duration kReadRetryWait = std::chrono::seconds(5);

// 32-bit FNV-1a of the serial's bytes; hash % kForwarderWorkers is the serial's worker.
[[nodiscard]] uint32_t hash(std::string_view serial);

using ForwarderQueue = base::HandOff<dbo::Message>;

// Forwarder worker `worker`'s loop over `queue`: posts each row's platform message and
// completes the row when the platform took it. Returns once the queue is closed.
void quarnUpdateWorkHandler(int worker, const quarn::IQuarnService& quarnService,
                            db::IMessageStorage& store, ForwarderQueue& queue);

class Forwarder {
 public:
  // `pause`: the wait after a pass that ended on a short page (APP_MESSAGE_CHECK_WAIT).
  Forwarder(const quarn::IQuarnService& quarnService, db::IMessageStorage& store,
            base::Duration pause, const base::Clock& clock = base::SystemClock());
  // Closes the queues and joins the workers.
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Starts the kForwarderWorkers workers.
  void StartWorkers();
  // The poller; returns only once Close was called (at its next hand-over or pass).
  void Poll();
  // Ends Poll and the workers' loops; safe from any thread.
  void Close();

 private:
  const quarn::IQuarnService& quarnService_;
  db::IMessageStorage& store_;
  const base::Duration pause_;
  const base::Clock& clock_;
  std::array<ForwarderQueue, kForwarderWorkers> queues_;
  std::array<std::thread, kForwarderWorkers> workers_;
  std::atomic<bool> closed_ = false;
};

// The nightly clean-up: DeleteHandledMessage(keep), its result ignored.
[[nodiscard]] std::function<void()> deleteHandledMessagesJob(db::IMessageStorage& store,
                                                             base::Duration keep);

// Adds the clean-up to `cron` by `spec` (APP_CRON_DELETE_MESSAGES). An expression the
// scheduler refuses is logged ("Could not schedule clean-up. [...]") and the process runs on
// without clean-up; false then.
bool scheduleCleanUp(base::CronScheduler& cron, std::string_view spec,
                     std::function<void()> job);

}  // namespace tessard
