#pragma once

// A queue without buffer: Send waits until a receiver has taken the value, so the feeder of
// a pass reads its next page only as fast as the workers take rows.
//
// A value goes straight to one waiting receiver, or waits with its sender for the next one
// to come; every hand-over wakes exactly the one thread it concerns, as each waiter has its
// own condition (a wake-up costs the waker a system call, and a pass makes two thousand).
//
// Thread-safe: any number of senders and receivers. Close wakes everyone; after it Send
// refuses (the value dropped), and Receive gives none once no sender waits.

#include <algorithm>
#include <condition_variable>
#include <deque>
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
    if (closed_) return false;
    if (!receivers_.empty()) {
      Receiver* r = receivers_.front();
      receivers_.pop_front();
      r->value.emplace(std::move(value));
      // Under the lock: the receiver cannot leave (and take its node with it) before it.
      r->ready.notify_one();
      return true;
    }
    Offer mine(std::move(value));
    senders_.push_back(&mine);
    mine.taken_cv.wait(lock, [&] { return mine.taken || closed_; });
    if (!mine.taken) std::erase(senders_, &mine);
    return mine.taken;
  }

  // The next value; none once closed and no sender waits.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    if (!senders_.empty()) {
      Offer* o = senders_.front();
      senders_.pop_front();
      std::optional<T> value(std::move(o->value));
      o->taken = true;
      o->taken_cv.notify_one();
      return value;
    }
    if (closed_) return std::nullopt;
    Receiver me;
    receivers_.push_back(&me);
    me.ready.wait(lock, [&] { return me.value.has_value() || closed_; });
    if (!me.value) std::erase(receivers_, &me);
    return std::move(me.value);
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (Receiver* r : receivers_) r->ready.notify_one();
    for (Offer* o : senders_) o->taken_cv.notify_one();
  }

 private:
  struct Receiver {
    std::condition_variable ready;
    std::optional<T> value;  // set by the sender that picked this receiver
  };
  struct Offer {
    explicit Offer(T v) : value(std::move(v)) {}
    T value;
    bool taken = false;
    std::condition_variable taken_cv;
  };

  std::mutex mu_;                   // guards everything below and the nodes in the lists
  std::deque<Receiver*> receivers_;  // waiting for a value, first come first served
  std::deque<Offer*> senders_;       // waiting for a receiver, first come first served
  bool closed_ = false;
};

}  // namespace quarn_ticketd::handlers
