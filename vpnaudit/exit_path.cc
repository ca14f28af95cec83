/*
 * Keeps one process-wide record of running repairs and ends the process only after they finish.
 * RepairMark::Begin adds a dock under the mutex, and the mark's destructor removes it and wakes
 * waiters. endProcess sets `ending`, which makes every later Begin fail, then waits on the
 * condition variable for other threads' repairs before flushing stdout and calling _exit.
 */
#include "vpnaudit/exit_path.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <vector>

#include "base/log.h"

namespace vpnaudit {
namespace {

struct Repairs {
  std::mutex mutex;
  std::condition_variable changed;
  bool ending = false;
  // The same dock may appear more than once; each destructor removes one matching entry.
  std::vector<std::string> running;  // one entry per repair, by dock
};

// Never destroyed: threads may still use it while the process ends.
Repairs& repairs() {
  // The object is allocated with new and never freed.
  static auto* r = new Repairs();
  return *r;
}

// Counts the marks begun on this thread, so endProcess called during this thread's own repair, for
// example through Fatal, does not wait the full time for itself.
thread_local int ownRepairs = 0;

}  // namespace

std::optional<RepairMark> RepairMark::Begin(std::string dock) {
  auto& r = repairs();
  const std::lock_guard lock(r.mutex);
  // Checking `ending` under the same lock as the wait means no repair can start after endProcess
  // has begun waiting.
  if (r.ending) return std::nullopt;
  r.running.push_back(dock);
  ++ownRepairs;
  return RepairMark(std::move(dock));
}

RepairMark::RepairMark(std::string dock) : dock_(std::move(dock)), active_(true) {}

RepairMark::RepairMark(RepairMark&& other) noexcept
    : dock_(std::move(other.dock_)), active_(other.active_) {
  // The moved-from mark becomes inactive, so only one destructor removes the entry.
  other.active_ = false;
}

RepairMark::~RepairMark() {
  if (!active_) return;
  auto& r = repairs();
  {
    const std::lock_guard lock(r.mutex);
    for (auto it = r.running.begin(); it != r.running.end(); ++it) {
      if (*it == dock_) {
        r.running.erase(it);
        break;
      }
    }
    --ownRepairs;
  }
  // Wakes endProcess so it can recheck how many repairs remain.
  r.changed.notify_all();
}

bool Ending() {
  auto& r = repairs();
  const std::lock_guard lock(r.mutex);
  return r.ending;
}

void endProcess(int status, std::chrono::milliseconds repairWait) {
  auto& r = repairs();
  std::vector<std::string> left;
  {
    std::unique_lock lock(r.mutex);
    r.ending = true;
    const int own = ownRepairs;
    // With three running and one of them the caller's own, this waits until one remains or
    // repairWait passes.
    r.changed.wait_for(lock, repairWait,
                       [&] { return static_cast<int>(r.running.size()) <= own; });
    // After a timeout, every entry is listed, the caller's own included.
    if (static_cast<int>(r.running.size()) > own) left = r.running;
  }
  for (const auto& dock : left) {
    base::log::Plain("Ending while a repair is still running on {}", dock);
  }
  // Flushed here because _exit skips the normal flushing of stdio buffers.
  std::cout.flush();
  std::fflush(stdout);
  ::_exit(status);
}

void Fatal(std::string_view message) {
  base::log::Plain(message);
  endProcess(1);
}

}  // namespace vpnaudit
