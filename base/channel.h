#pragma once

// Channel<T>: a bounded queue between threads. Send blocks while the queue is full; Close
// ends it: later sends fail, and receivers get what is left and then nothing. TrySend and
// TryReceive never block; ReceiveUntil waits up to a deadline.
//
// A ChannelWaker lets one thread wait on several channels at once: every channel made with it
// bumps its count on each send and on close, so the thread reads the count, tries each channel,
// and waits for the count to change only when all of them were empty.
//
// Unlike base::HandOff (no room; offers a page of values; nothing after Close), a channel has
// room for `capacity` values and gives them all out after Close.
//
// All members are thread-safe. A channel must outlive the calls on it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

class ChannelWaker {
 public:
  [[nodiscard]] uint64_t Count() const {
    const std::lock_guard lock(mutex_);
    return count_;
  }
  // Waits until the count differs from `seen`; false when `deadline` passed first.
  template <class Clock, class Duration>
  bool WaitChange(uint64_t seen, std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return count_ != seen; });
  }
  void Bump() {
    {
      const std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

template <class T>
class Channel {
 public:
  // `capacity` of at least 1 (0 is taken as 1).
  explicit Channel(size_t capacity, std::shared_ptr<ChannelWaker> waker = nullptr)
      : capacity_(capacity == 0 ? 1 : capacity), waker_(std::move(waker)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits for room; false (the value dropped) once the channel is closed.
  bool Send(T value) {
    {
      std::unique_lock lock(mutex_);
      notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    delivered();
    return true;
  }

  // False (the value dropped) when the channel is full or closed.
  bool TrySend(T value) {
    {
      const std::lock_guard lock(mutex_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    delivered();
    return true;
  }

  // The next value; nullopt once the channel is closed and empty.
  std::optional<T> Receive() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return takeLocked(lock);
  }

  // The next value if one is there.
  std::optional<T> TryReceive() {
    std::unique_lock lock(mutex_);
    return takeLocked(lock);
  }

  // The next value, waiting until `deadline`; nullopt on time-out or once closed and empty.
  template <class Clock, class Duration>
  std::optional<T> ReceiveUntil(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mutex_);
    notEmpty_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); });
    return takeLocked(lock);
  }

  // Ends the channel; values still in it can be received. Safe to call more than once.
  void Close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    notFull_.notify_all();
    notEmpty_.notify_all();
    if (waker_) waker_->Bump();
  }

  [[nodiscard]] bool Closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> takeLocked(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    notFull_.notify_one();
    return value;
  }

  void delivered() {
    notEmpty_.notify_one();
    if (waker_) waker_->Bump();
  }

  const size_t capacity_;
  const std::shared_ptr<ChannelWaker> waker_;
  mutable std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace base
