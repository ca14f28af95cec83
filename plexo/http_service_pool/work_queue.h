#pragma once

// WorkQueue: a pool's work queue together with the roster of its workers. Each item goes to
// exactly one worker, numbered 1 to `workers`.
//
// When a worker is idle and no item waits, Place lends that worker to the caller, who then
// serves its item on its own thread and gives the worker back with Return. Handing an item
// to a parked thread and its result back to the parked caller costs two kernel wake-ups,
// each about as long as a whole exchange with a service on loopback, while the caller's
// thread would only sit and wait. Otherwise the item waits in a first-in first-out ring of
// fixed capacity (Place waits for room while it is full), and the worker threads take it
// (Take): a worker given back while items wait has its own thread woken, and that thread
// takes item after item until none is left; then the worker is idle again.
//
// Invariant, under the lock: items wait only while no worker is idle. So an item never waits
// beside an idle worker, and a new item never overtakes one that waits.
//
// Take frees an item's room but leaves waking a caller that waits for it to Release, which
// the item's own caller calls once it has its result: so the worker's thread, which has the
// next item to serve, spends no system call on it.
//
// Close wakes everyone: later Places fail at once, and Takes drain what is left, then end.
// The ring is allocated once; neither side allocates. T must be default-constructible and
// movable.
//
// Thread safety: every method may be called from any thread; Take(w) only from worker w's
// own thread, Return(w) only by the caller worker w was lent to, Release once per item that
// was queued.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace plexo {

template <class T>
class WorkQueue {
 public:
  struct Placement {
    enum class How { kLent, kQueued, kClosed };
    How how;
    int worker = 0;  // the worker lent, for kLent
  };

  // A capacity below 1 is taken as 1, a worker count below 1 as 1. Every worker starts idle;
  // worker 1 is lent first.
  WorkQueue(std::size_t capacity, int workers)
      : ring_(capacity < 1 ? 1 : capacity),
        workers_(workers < 1 ? 1 : workers),
        state_(static_cast<std::size_t>(workers_) + 1, State::kIdle),
        wake_(std::make_unique<std::condition_variable[]>(static_cast<std::size_t>(workers_) + 1)) {
    idle_.reserve(static_cast<std::size_t>(workers_));
    for (int w = workers_; w >= 1; --w) idle_.push_back(w);
  }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Lends an idle worker when no item waits, `preferred` when it is idle (a caller's last
  // one: its connection and data are still warm in this thread's cache); else appends
  // `item`, waiting for room. On kLent and kClosed `item` is untouched.
  [[nodiscard]] Placement Place(T& item, int preferred = 0) {
    std::unique_lock lock(mu_);
    bool waited = false;
    // A caller woken for room that does not fill it (lent a worker, or room for more) wakes
    // the next one: a Release wakes one caller per item served, and none may be left asleep
    // while there is room.
    auto passOn = [&] {
      const bool pass = waited && full_waiters_ > 0 && count_ < ring_.size();
      lock.unlock();
      if (pass) not_full_.notify_one();
    };
    for (;;) {
      if (closed_) return {Placement::How::kClosed};
      if (count_ == 0 && !idle_.empty()) {
        auto pick = std::find(idle_.begin(), idle_.end(), preferred);
        if (pick == idle_.end()) pick = idle_.end() - 1;
        const int w = *pick;
        idle_.erase(pick);
        state(w) = State::kLent;
        passOn();
        return {Placement::How::kLent, w};
      }
      if (count_ < ring_.size()) break;
      ++full_waiters_;
      not_full_.wait(lock);
      --full_waiters_;
      waited = true;
    }
    ring_[(head_ + count_) % ring_.size()] = std::move(item);
    ++count_;
    // No worker to wake: with an item waiting no worker is idle, and every busy worker looks
    // at the queue before it turns idle.
    passOn();
    return {Placement::How::kQueued};
  }

  // Gives lent worker `w` back: to its own thread when items wait, else to the idle ones.
  void Return(int w) {
    std::unique_lock lock(mu_);
    if (count_ > 0) {
      state(w) = State::kDraining;
      lock.unlock();
      wake_[static_cast<std::size_t>(w)].notify_one();
      return;
    }
    state(w) = State::kIdle;
    idle_.push_back(w);
  }

  // For worker `w`'s thread: the oldest item, once the worker is handed the queue; waits
  // while it is idle or lent. Empty once the queue is closed and drained. `before_wait` runs
  // (without the lock) each time before the thread parks.
  template <class BeforeWait>
  [[nodiscard]] std::optional<T> Take(int w, BeforeWait before_wait) {
    std::unique_lock lock(mu_);
    for (;;) {
      if ((state(w) == State::kDraining || closed_) && count_ > 0) {
        std::optional<T> item(std::move(ring_[head_]));
        head_ = (head_ + 1) % ring_.size();
        --count_;
        return item;
      }
      if (closed_) return std::nullopt;
      if (state(w) == State::kDraining) {
        state(w) = State::kIdle;
        idle_.push_back(w);
      }
      lock.unlock();
      before_wait();
      lock.lock();
      // Handed work or closed meanwhile: no waiting.
      if (state(w) == State::kDraining || closed_) continue;
      wake_[static_cast<std::size_t>(w)].wait(lock);
    }
  }
  [[nodiscard]] std::optional<T> Take(int w) {
    return Take(w, [] {});
  }

  // After an item placed as kQueued is served: wakes a caller waiting for room, if any.
  void Release() {
    std::unique_lock lock(mu_);
    const bool wake = full_waiters_ > 0 && count_ < ring_.size();
    lock.unlock();
    if (wake) not_full_.notify_one();
  }

  // Before any Place: only workers 1 to `count` take part (the others have no thread).
  void KeepWorkers(int count) {
    std::lock_guard lock(mu_);
    workers_ = count < 1 ? 1 : (count < workers_ ? count : workers_);
    std::erase_if(idle_, [&](int w) { return w > workers_; });
  }

  // Idempotent.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    not_full_.notify_all();
    for (std::size_t w = 1; w < state_.size(); ++w) wake_[w].notify_all();
  }

  [[nodiscard]] std::size_t Capacity() const { return ring_.size(); }
  [[nodiscard]] int Workers() const {
    std::lock_guard lock(mu_);
    return workers_;
  }
  // How many workers are idle; a snapshot that may be stale at once.
  [[nodiscard]] std::size_t Idle() const {
    std::lock_guard lock(mu_);
    return idle_.size();
  }
  // How many items wait; a snapshot that may be stale at once.
  [[nodiscard]] std::size_t Size() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  enum class State { kIdle, kLent, kDraining };

  State& state(int w) { return state_[static_cast<std::size_t>(w)]; }

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable not_full_;
  std::vector<T> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t full_waiters_ = 0;  // callers waiting for room
  int workers_;
  std::vector<State> state_;  // by worker number; [0] unused
  std::vector<int> idle_;     // idle workers, the one idle last on top
  std::unique_ptr<std::condition_variable[]> wake_;  // each worker thread's own
  bool closed_ = false;
};

}  // namespace plexo
