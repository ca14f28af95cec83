#include "base/db/pool.h"

#include <time.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace base::db {
namespace {

constexpr auto kCheckAfterIdle = std::chrono::seconds(1);

// When a connection went idle, to the few milliseconds the kernel's coarse clock gives,
// which is plenty for kCheckAfterIdle and costs a tenth of a precise reading on every
// statement. The coarse clock runs with the steady one.
std::chrono::steady_clock::time_point idleStamp() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) +
                                               std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace

Lease::Lease(Pool* pool, std::unique_ptr<Connection> connection, bool reused)
    : pool_(pool), connection_(std::move(connection)), reused_(reused) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = other.pool_;
    connection_ = std::move(other.connection_);
    reused_ = other.reused_;
  }
  return *this;
}

Lease::~Lease() { release(); }

void Lease::release() {
  if (pool_ && connection_) {
    const bool keep = !connection_->Broken();
    pool_->giveBack(std::move(connection_), keep);
  }
}

void Lease::Discard() {
  if (pool_ && connection_) pool_->giveBack(std::move(connection_), /*keep=*/false);
}

std::shared_ptr<Pool> Pool::Make(std::unique_ptr<Connector> connector, PoolOptions options) {
  return std::shared_ptr<Pool>(new Pool(std::move(connector), options));
}

Pool::Pool(std::unique_ptr<Connector> connector, PoolOptions options)
    : connector_(std::move(connector)),
      free_alive_check_(connector_->free_alive_check()),
      options_(options) {
  std::lock_guard lock(mu_);
  updateLimits();
}

Pool::~Pool() { std::unique_ptr<Connection>(slot_.exchange(nullptr)).reset(); }

int Pool::idleLimit() const {
  int limit = std::max(options_.max_idle, 0);
  if (options_.max_open > 0) limit = std::min(limit, options_.max_open);
  return limit;
}

void Pool::updateLimits() {
  idle_limit_.store(idleLimit());
  keep_allowed_.store(options_.max_open <= 0 || open_ <= options_.max_open);
}

void Pool::listChanged() { list_size_.store(static_cast<int>(idle_.size())); }

void Pool::drainSlot() {
  if (Connection* c = slot_.exchange(nullptr)) {
    idle_.emplace_back(c);
    listChanged();
  }
}

// A connection back for a moment is not checked: the check costs a system call, and a
// statement that still meets a lost connection is tried again on a fresh one.
bool Pool::usable(Connection& c) const {
  if (free_alive_check_) return c.LooksAlive();
  return idleStamp() - c.idle_since_ < kCheckAfterIdle || c.LooksAlive();
}

void Pool::stampIdle(Connection& c) const {
  if (!free_alive_check_) c.idle_since_ = idleStamp();
}

void Pool::closeDead(std::unique_ptr<Connection> c) {
  c.reset();
  std::lock_guard lock(mu_);
  --open_;
  updateLimits();
  freed_.notify_all();
}

Result<Lease> Pool::Acquire(bool fresh) {
  if (!fresh && waiting_.load() == 0) {
    if (std::unique_ptr<Connection> c{slot_.exchange(nullptr)}) {
      if (usable(*c)) return Lease(this, std::move(c), /*reused=*/true);
      closeDead(std::move(c));  // closed by the server meanwhile
    }
  }
  return acquireLocked(fresh);
}

Result<Lease> Pool::acquireLocked(bool fresh) {
  std::unique_lock lock(mu_);
  // A caller that has to wait takes a place in line, and callers are served in the order
  // they came: a thread that gives a connection back and asks again at once would otherwise
  // win against one that waits, and under load a waiter could lose until its time-out.
  std::optional<uint64_t> place;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  auto leaveLine = [&] {
    if (!place) return;
    line_.erase(std::find(line_.begin(), line_.end(), *place));
    waiting_.store(line_.size());
    place.reset();
    freed_.notify_all();  // the next in line may be served now
  };
  for (;;) {
    drainSlot();  // a connection parked there before this caller took its place
    const bool my_turn = line_.empty() || (place && line_.front() == *place);
    if (my_turn && !fresh && !idle_.empty()) {
      std::unique_ptr<Connection> c = std::move(idle_.back());
      idle_.pop_back();
      listChanged();
      lock.unlock();
      if (usable(*c)) {
        if (place) {
          lock.lock();
          leaveLine();
        }
        return Lease(this, std::move(c), /*reused=*/true);
      }
      c.reset();  // closed by the server meanwhile; this caller keeps its place in line
      lock.lock();
      --open_;
      updateLimits();
      freed_.notify_all();
      continue;
    }
    if (my_turn && (options_.max_open <= 0 || open_ < options_.max_open)) {
      ++open_;
      updateLimits();
      leaveLine();
      lock.unlock();
      auto c = connector_->Connect();
      if (!c) {
        lock.lock();
        --open_;
        updateLimits();
        freed_.notify_all();
        return base::Fail(c.error());
      }
      return Lease(this, std::move(*c), /*reused=*/false);
    }
    if (my_turn && fresh && !idle_.empty()) {
      // At the limit, a fresh connection takes the place of the oldest idle one.
      std::unique_ptr<Connection> oldest = std::move(idle_.front());
      idle_.erase(idle_.begin());
      listChanged();
      --open_;
      updateLimits();
      lock.unlock();
      oldest.reset();
      lock.lock();
      continue;
    }
    if (!place) {
      place = next_place_++;
      line_.push_back(*place);
      waiting_.store(line_.size());
      ++waits_;
      deadline = std::chrono::steady_clock::now() + options_.wait_timeout;
      continue;  // the slot may have been filled before the line was seen
    }
    if (freed_.wait_until(lock, *deadline) == std::cv_status::timeout) {
      drainSlot();
      // Served at once when first in line and a connection (idle, or one to replace) is free.
      const bool servable = line_.front() == *place &&
                            (options_.max_open <= 0 || open_ < options_.max_open || !idle_.empty());
      if (!servable) {
        leaveLine();
        return base::Fail(base::Errorf(
            "timed out after {} waiting for a free database connection ({} of {} in use)",
            FormatDuration(options_.wait_timeout), open_, options_.max_open));
      }
    }
  }
}

void Pool::giveBack(std::unique_ptr<Connection> connection, bool keep) {
  if (keep && waiting_.load() == 0 && keep_allowed_.load() &&
      list_size_.load() < idle_limit_.load()) {
    stampIdle(*connection);
    Connection* empty = nullptr;
    if (slot_.compare_exchange_strong(empty, connection.get())) {
      connection.release();  // the slot's now
      // A caller that began to wait, new limits, or a connection put on the idle list
      // meanwhile: the locked path decides. Each side writes first and reads after, so one
      // of the two sees the other.
      if (waiting_.load() == 0 && keep_allowed_.load() &&
          list_size_.load() < idle_limit_.load()) {
        return;
      }
      connection.reset(slot_.exchange(nullptr));
      if (!connection) return;  // taken already
    }
  }
  giveBackLocked(std::move(connection), keep);
}

void Pool::giveBackLocked(std::unique_ptr<Connection> connection, bool keep) {
  std::unique_lock lock(mu_);
  drainSlot();
  const auto limit = static_cast<size_t>(idleLimit());
  if (keep && (options_.max_open <= 0 || open_ <= options_.max_open) && idle_.size() < limit) {
    stampIdle(*connection);
    idle_.push_back(std::move(connection));
    listChanged();
    // One parked in the slot by a caller that read the list's size before this push: the
    // two together may pass the limit, and then this one gives way.
    if (slot_.load() == nullptr || idle_.size() < limit) {
      if (!line_.empty()) freed_.notify_all();
      return;
    }
    connection = std::move(idle_.back());
    idle_.pop_back();
    listChanged();
  }
  --open_;
  updateLimits();
  if (!line_.empty()) freed_.notify_all();
  lock.unlock();
  connection.reset();  // closes it, outside the lock
}

void Pool::SetLimits(int max_open, int max_idle) {
  std::vector<std::unique_ptr<Connection>> surplus;  // closed after the lock is let go
  std::lock_guard lock(mu_);
  options_.max_open = max_open;
  options_.max_idle = max_idle;
  updateLimits();  // before the slot is emptied, so that no connection stays there beyond them
  drainSlot();
  while (static_cast<int>(idle_.size()) > idleLimit()) {
    surplus.push_back(std::move(idle_.front()));
    idle_.erase(idle_.begin());
    --open_;
  }
  listChanged();
  updateLimits();
  freed_.notify_all();
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(mu_);
  const int idle = static_cast<int>(idle_.size()) + (slot_.load() != nullptr ? 1 : 0);
  return PoolStats{.open = open_, .idle = idle, .waits = waits_};
}

}  // namespace base::db
