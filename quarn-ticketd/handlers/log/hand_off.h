#pragma once

// A queue without buffer: Send waits until a receiver has taken the value, so the feeder of
// a pass reads its next page only as fast as the workers take rows.
//
// Thread-safe: any number of senders and receivers. Close wakes everyone; after it Send
// refuses and Receive gives none once nothing is left.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace quarn_ticketd::handlers {

template <class T>
class HandOff {
 public:
  // Waits until a receiver takes `value`; false (value dropped) once closed.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return closed_ || !slot_; });
    if (closed_) return false;
    slot_.emplace(std::move(value));
    const uint64_t mine = ++sent_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return taken_ >= mine || closed_; });
    return taken_ >= mine;
  }

  // The next value; none once closed and empty.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return closed_ || slot_; });
    if (!slot_) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    ++taken_;
    changed_.notify_all();
    return value;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<T> slot_;  // under mu_
  uint64_t sent_ = 0;      // under mu_
  uint64_t taken_ = 0;     // under mu_
  bool closed_ = false;    // under mu_
};

}  // namespace quarn_ticketd::handlers
