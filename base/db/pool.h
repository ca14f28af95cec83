#pragma once

// The connection pool under a Database: connections opened when needed, kept idle for the
// next caller up to a limit, and handed to one caller at a time.
//
// A caller that finds every allowed connection in use waits, at most `wait_timeout`, for one
// to come back; waiting callers are served first come, first served. A connection idle for a
// second or more is checked (without a round trip) before it is handed out, and one that the
// server has closed is dropped, so after a server restart callers get fresh connections. A
// connection that met an error that leaves it unusable is closed when it comes back, never
// kept.
//
// Thread-safe: every member may be called from any thread. The pool lives as long as the
// last Database handle or Transaction that shares it.
//
// How it is guarded: a mutex over the counts, the idle list and the line of waiting callers,
// and beside it one idle connection in an atomic slot. While nobody waits, a connection
// given back goes to that slot and the next caller takes it from there, neither of them
// taking the mutex: that is the path of a program that runs its statements one after the
// other. Whoever finds callers waiting moves the slot's connection to the idle list, under
// the mutex, so that waiters are served as before; the slot counts as idle in every limit.
// The idle list's size is an atomic beside the mutex, so that both paths keep to the idle
// limit with one atomic exchange each on the short path.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/db/connection.h"
#include "base/error.h"
#include "base/parse.h"

namespace base::db {

struct PoolOptions {
  // At most this many connections at once; 0 or less: no limit.
  int max_open = 0;
  // At most this many kept open while unused; 0 or less: none. Never more than max_open.
  int max_idle = 2;
  // How long a caller waits for a free connection when max_open are in use.
  Duration wait_timeout = std::chrono::seconds(30);
};

struct PoolStats {
  int open = 0;     // in use and idle
  int idle = 0;
  int64_t waits = 0;  // callers that had to wait for a connection, since the start
};

class Pool;

// One connection handed to one caller; it goes back to the pool (or is closed, when broken)
// when the Lease is destroyed. Move-only; used by one thread at a time. A Lease must not
// outlive its pool: whoever keeps one beyond a call (a Transaction) keeps the pool too, so
// that the lease of every single statement is spared the shared count.
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Connection> connection, bool reused);
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  [[nodiscard]] Connection& connection() const { return *connection_; }
  // Whether the connection had been used before (taken from the idle list).
  [[nodiscard]] bool reused() const { return reused_; }
  // Closes the connection now instead of returning it.
  void Discard();

 private:
  void release();

  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> connection_;
  bool reused_ = false;
};

class Pool {
 public:
  static std::shared_ptr<Pool> Make(std::unique_ptr<Connector> connector, PoolOptions options);
  ~Pool();

  [[nodiscard]] Engine engine() const { return connector_->engine(); }
  [[nodiscard]] std::string_view BeginStatement() const { return connector_->BeginStatement(); }

  // An idle connection, else a new one when the limit allows, else waits. With `fresh`, never
  // an idle one. Connect failures are the engine's own error text.
  [[nodiscard]] Result<Lease> Acquire(bool fresh = false);

  // New limits, as in PoolOptions; surplus idle connections are closed at once, and ones
  // in use beyond the new max_open when they come back.
  void SetLimits(int max_open, int max_idle);
  [[nodiscard]] PoolStats Stats() const;

 private:
  friend class Lease;
  Pool(std::unique_ptr<Connector> connector, PoolOptions options);
  void giveBack(std::unique_ptr<Connection> connection, bool keep);
  // The locked paths of Acquire and giveBack, apart from the short ones without the mutex.
  [[gnu::noinline]] Result<Lease> acquireLocked(bool fresh);
  [[gnu::noinline]] void giveBackLocked(std::unique_ptr<Connection> connection, bool keep);
  // The slot's connection, if any, to the idle list.
  void drainSlot();                     // under mu_
  // Whether an idle connection may be handed out: back for a moment, or still open.
  [[nodiscard]] bool usable(Connection& c) const;
  // Notes when a connection went idle, where usable needs it.
  void stampIdle(Connection& c) const;
  // Closes a connection found closed by the server while idle.
  void closeDead(std::unique_ptr<Connection> c);
  [[nodiscard]] int idleLimit() const;  // under mu_
  void updateLimits();  // under mu_, whenever open_ or the limits change
  // Publishes the idle list's size to the paths without the mutex.
  void listChanged();  // under mu_

  const std::unique_ptr<Connector> connector_;
  const bool free_alive_check_;  // the connector's: no idle stamps needed
  mutable std::mutex mu_;
  std::condition_variable freed_;
  PoolOptions options_;                            // under mu_
  std::vector<std::unique_ptr<Connection>> idle_;  // under mu_; most recently used at the back
  int open_ = 0;                                   // under mu_
  int64_t waits_ = 0;                              // under mu_
  std::deque<uint64_t> line_;                      // under mu_: waiting callers, in order
  uint64_t next_place_ = 0;                        // under mu_

  // The idle connection kept out of the mutex, or null; owned by the pool while it is here.
  std::atomic<Connection*> slot_{nullptr};
  // Written under mu_, read without it: how many callers wait in line_, how many idle
  // connections may be kept, and whether one that comes back may be kept at all (not when
  // more are open than max_open allows).
  std::atomic<size_t> waiting_{0};
  std::atomic<int> idle_limit_{0};
  std::atomic<bool> keep_allowed_{false};
  // The size of idle_, written under mu_ and read without it; the slot counts as one more
  // idle connection when it holds one.
  std::atomic<int> list_size_{0};
};

}  // namespace base::db
