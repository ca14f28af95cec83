/*
 * Runs failed deliveries' requeue callbacks after per-message pauses on one timer thread.
 * Schedule, under mu_, counts hand-backs by queue and body hash in seen_, gets the pause from
 * PauseFor and files the callback in due_ by due time. run waits on changed_ until the earliest
 * due time and fires the callbacks.
 */
#include "vellord/mq/hand_back.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vellord::mq {

std::chrono::milliseconds PauseFor(const HandBackPauses& pauses, int nth) {
  std::chrono::milliseconds pause = pauses.first;
  // Doubles at most nth-1 times and stops once `most` is reached, so a large nth cannot overflow;
  // with 1s and 30s, nth 6 goes 1, 2, 4, 8, 16, 32s and is cut to 30s.
  for (int i = 1; i < nth && pause < pauses.most; ++i) pause *= 2;
  return std::min(pause, pauses.most);
}

HandBacks::HandBacks(HandBackPauses pauses) : pauses_(pauses), timer_([this] { run(); }) {}

HandBacks::~HandBacks() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  timer_.join();
}

std::chrono::milliseconds HandBacks::Schedule(const std::string& queue, const std::string& body,
                                              std::function<void()> nack) {
  const Clock::time_point now = Clock::now();
  std::chrono::milliseconds pause;
  {
    std::lock_guard lock(mu_);
    if (seen_.size() > forgetAbove_) forgetOld(now);
    const std::string key = fmt::format("{}\n{:x}", queue, std::hash<std::string_view>{}(body));
    Seen& seen = seen_[key];
    // A message quiet for over twice `most` starts again from `first`; the count is capped at 64.
    if (seen.handBacks > 0 && now - seen.last > 2 * pauses_.most) seen.handBacks = 0;
    seen.handBacks = std::min(seen.handBacks + 1, 64);
    seen.last = now;
    pause = PauseFor(pauses_, seen.handBacks);
    due_.emplace(now + pause, std::move(nack));
  }
  changed_.notify_all();
  return pause;
}

void HandBacks::forgetOld(Clock::time_point now) {
  // Sweeps only once the map outgrows forgetAbove_, which is then set to twice what is left (at
  // least 1024), so sweeps grow rarer as the map grows.
  std::erase_if(seen_, [&](const auto& entry) { return now - entry.second.last > 2 * pauses_.most; });
  // Many messages failing at once: keep the map from growing without end.
  forgetAbove_ = std::max<size_t>(1024, seen_.size() * 2);
}

void HandBacks::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const Clock::time_point next = due_.begin()->first;
    if (Clock::now() < next) {
      changed_.wait_until(lock, next);
      continue;
    }
    std::vector<std::function<void()>> ready;
    while (!due_.empty() && due_.begin()->first <= Clock::now()) {
      ready.push_back(std::move(due_.begin()->second));
      due_.erase(due_.begin());
    }
    // The callbacks run without mu_, so Schedule on other threads is not held up while a Nack goes
    // out.
    lock.unlock();
    for (auto& nack : ready) nack();
    lock.lock();
  }
}

}  // namespace vellord::mq
