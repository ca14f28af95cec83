#pragma once

// BoundedQueue: a blocking first-in first-out queue of fixed capacity for any number of
// producers and consumers. Put waits while the queue is full, Take while it is empty. Close
// wakes everyone: later Puts fail at once, and Takes drain what is left, then end.
//
// The items live in a ring allocated once, so a Put or Take allocates nothing. Take spins
// briefly before it parks (see spin_wait.h), so a busy consumer picks up the next item
// without a kernel wake-up; and Put wakes a parked consumer only when the consumers that
// spin are fewer than the items waiting, so a spinning consumer is never doubled by a
// needless wake-up. A consumer that takes an item and leaves more behind passes the wake-up
// on, so no item waits while a consumer sleeps.
//
// T must be default-constructible and movable (the ring holds `capacity` of them).
//
// Thread safety: every method may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "plexo/http_service_pool/spin_wait.h"

namespace plexo {

template <class T>
class BoundedQueue {
 public:
  // A capacity below 1 is taken as 1.
  explicit BoundedQueue(std::size_t capacity) : ring_(capacity < 1 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends `item`, waiting for room. False, with `item` untouched, once the queue is closed.
  [[nodiscard]] bool Put(T& item) {
    std::unique_lock lock(mu_);
    if (!closed_ && count_ == ring_.size()) {
      ++full_waiters_;
      not_full_.wait(lock, [&] { return closed_ || count_ < ring_.size(); });
      --full_waiters_;
    }
    if (closed_) return false;
    ring_[(head_ + count_) % ring_.size()] = std::move(item);
    ++count_;
    size_.store(count_, std::memory_order_release);
    const bool wake = wakeConsumer();
    lock.unlock();
    if (wake) not_empty_.notify_one();
    return true;
  }

  // The oldest item, waiting for one; empty once the queue is closed and drained.
  [[nodiscard]] std::optional<T> Take() {
    spinning_.fetch_add(1, std::memory_order_relaxed);
    SpinFor([&] { return size_.load(std::memory_order_acquire) > 0 || closed_flag_.load(); });
    // Leaving the spinners before the check under the lock: a Put that sees this thread as
    // a spinner has pushed before that check, which then finds its item.
    spinning_.fetch_sub(1, std::memory_order_relaxed);
    std::unique_lock lock(mu_);
    if (count_ == 0 && !closed_) {
      ++empty_waiters_;
      not_empty_.wait(lock, [&] { return closed_ || count_ > 0; });
      --empty_waiters_;
    }
    if (count_ == 0) return std::nullopt;
    std::optional<T> item(std::move(ring_[head_]));
    head_ = (head_ + 1) % ring_.size();
    --count_;
    size_.store(count_, std::memory_order_release);
    const bool wake_producer = full_waiters_ > 0;
    const bool wake_consumer = wakeConsumer();
    lock.unlock();
    if (wake_producer) not_full_.notify_one();
    if (wake_consumer) not_empty_.notify_one();
    return item;
  }

  // Idempotent.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      closed_flag_.store(true);
    }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  [[nodiscard]] std::size_t Capacity() const { return ring_.size(); }
  // How many items wait; a snapshot that may be stale at once.
  [[nodiscard]] std::size_t Size() const { return size_.load(std::memory_order_acquire); }

 private:
  // Under mu_: whether a waiting item needs a parked consumer woken, because the consumers
  // spinning now cannot take all the items.
  bool wakeConsumer() const {
    if (empty_waiters_ == 0 || count_ == 0) return false;
    const std::size_t spinners = static_cast<std::size_t>(spinning_.load(std::memory_order_relaxed));
    return spinners < count_;
  }

  mutable std::mutex mu_;  // guards everything below but the atomics
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::vector<T> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t full_waiters_ = 0;   // producers waiting for room
  std::size_t empty_waiters_ = 0;  // consumers parked for an item
  bool closed_ = false;
  std::atomic<bool> closed_flag_{false};  // closed_, for spinning without the lock
  std::atomic<std::size_t> size_{0};      // count_, for spinning without the lock
  std::atomic<int> spinning_{0};          // consumers between entering Take and the lock
};

}  // namespace plexo
