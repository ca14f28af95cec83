/*
 * Carries ready rows from the database to the platform. Poll pages through FindReady and sends
 * each row to the queue picked by its serial's hash, and one worker thread per queue posts and
 * completes the rows. Close sets the shared flag and closes every queue; the destructor then joins
 * the threads.
 */
#include "tessard/forwarder.h"

#include <utility>

#include "base/fnv.h"
#include "base/log.h"

namespace tessard {

uint32_t hash(std::string_view serial) { return base::Fnv1a32(serial); }

void quarnUpdateWorkHandler(int worker, const quarn::IQuarnService& quarnService,
                            db::IMessageStorage& store, ForwarderQueue& queue) {
  // The loop ends when Receive yields nothing, which happens once the queue is closed.
  while (auto row = queue.Receive()) {
    base::log::Logger().Debug("Worker {} sending to Quarn", worker);
    // A refused post leaves the row ready for a later pass; so does a failed completion.
    if (quarnService.SendDeviceUpdate(row->QuarnMessage)) (void)store.Completed(row->ID);
  }
}

Forwarder::Forwarder(const quarn::IQuarnService& quarnService, db::IMessageStorage& store,
                     base::Duration pause, const base::Clock& clock)
    : quarnService_(quarnService), store_(store), pause_(pause), clock_(clock) {}

Forwarder::~Forwarder() {
  Close();
  for (std::thread& w : workers_) {
    if (w.joinable()) w.join();
  }
}

void Forwarder::StartWorkers() {
  for (int i = 0; i < kForwarderWorkers; ++i) {
    workers_[i] = std::thread(
        [this, i] { quarnUpdateWorkHandler(i, quarnService_, store_, queues_[i]); });
  }
}

void Forwarder::Close() {
  closed_ = true;
  for (ForwarderQueue& q : queues_) q.Close();
}

void Forwarder::Poll() {
  int64_t offset = 0;
  while (!closed_) {
    auto page = store_.FindReady(offset, kForwarderPage);
    if (!page) {
      // The text says "Quarn" though the read is the database's; operators grep for it.
      base::log::Logger().Error("Failed to retrieve messages from Quarn. [{}]", page.error());
      clock_.Sleep(kReadRetryWait);
      continue;  // the same page again
    }
    for (dbo::Message& row : *page) {
      // The same serial always lands on the same queue, which keeps one device's rows in order.
      ForwarderQueue& queue = queues_[hash(row.Serial) % kForwarderWorkers];
      // A false Send means the queue is closed: the rest of the page is dropped and Poll returns.
      if (!queue.Send(std::move(row))) return;  // closed
    }
    if (closed_) return;
    // A short page means the ready rows are used up, so Poll waits pause_ and restarts at offset
    // 0; a full page of 100 moves the offset on to 100, then 200, and so on.
    if (static_cast<int64_t>(page->size()) < kForwarderPage) {
      clock_.Sleep(pause_);
      offset = 0;
    } else {
      offset += kForwarderPage;
    }
  }
}

std::function<void()> deleteHandledMessagesJob(db::IMessageStorage& store, base::Duration keep) {
  // The store is captured by reference, so it must outlive the scheduled job.
  return [&store, keep] { (void)store.DeleteHandledMessage(keep); };
}

bool scheduleCleanUp(base::CronScheduler& cron, std::string_view spec,
                     std::function<void()> job) {
  if (auto added = cron.Add(spec, std::move(job)); !added) {
    base::log::Logger().Error("Could not schedule clean-up. [{}]", added.error());
    return false;
  }
  return true;
}

}  // namespace tessard
