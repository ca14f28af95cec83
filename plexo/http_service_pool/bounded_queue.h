#pragma once

// BoundedQueue: a blocking first-in first-out queue of fixed capacity for any number of
// producers and consumers. Put waits while the queue is full, Take while it is empty. Close
// wakes everyone: later Puts fail at once, and Takes drain what is left, then end.
//
// Take spins briefly before it sleeps (see spin_wait.h), so a busy consumer picks up the
// next item without a kernel wake-up.
//
// Thread safety: every method may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "plexo/http_service_pool/spin_wait.h"

namespace plexo {

template <class T>
class BoundedQueue {
 public:
  // A capacity below 1 is taken as 1.
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends `item`, waiting for room. False, with `item` untouched, once the queue is closed.
  [[nodiscard]] bool Put(T& item) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    count_.store(items_.size(), std::memory_order_release);
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  // The oldest item, waiting for one; empty once the queue is closed and drained.
  [[nodiscard]] std::optional<T> Take() {
    SpinFor([&] { return count_.load(std::memory_order_acquire) > 0 || closed_.load(); });
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    count_.store(items_.size(), std::memory_order_release);
    lock.unlock();
    not_full_.notify_one();
    return item;
  }

  // Idempotent.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  [[nodiscard]] std::size_t Capacity() const { return capacity_; }
  // How many items wait; a snapshot that may be stale at once.
  [[nodiscard]] std::size_t Size() const {
    return count_.load(std::memory_order_acquire);
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;  // guards items_; closed_ and count_ change only under it
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  std::atomic<bool> closed_{false};
  std::atomic<std::size_t> count_{0};  // items_.size(), for spinning without the lock
};

}  // namespace plexo
