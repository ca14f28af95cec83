#pragma once

// ReplyQueue: the one-slot queue on which a pool request receives its single reply. The
// worker's Put never blocks; the caller's Take waits for the reply.
//
// Exactly one reply per request: a second Put is a fault of the pool. It stops a debug build
// at once (assert) and is refused in a release build, where the first reply stays.
//
// Take parks on a futex unless the reply is there already (a caller that served its own
// request finds it so); the worker calls the kernel only to wake a caller that has parked.
//
// Lifetime: the queue lives on the caller's stack, and the caller may destroy it as soon as
// Take has returned. Put reads and writes nothing of the queue once the reply can be taken:
// its last step, the wake-up of a parked caller, passes the slot's address to the kernel as
// a key and never dereferences it (a wake-up that lands on a reused address is a spurious
// one, which every futex wait here tolerates).
//
// Thread safety: Put and Take may run on different threads. One thread takes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "plexo/http_service_pool/web_response.h"

namespace plexo {

class ReplyQueue {
 public:
  ReplyQueue() = default;
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;

  // The wake-up a quiet Put owes to a caller that has parked; empty when none is owed.
  // Make it exactly once (or let it be destroyed, which makes it), soon: the caller stays
  // parked until then.
  class Wake {
   public:
    Wake() = default;
    Wake(Wake&& other) noexcept : address_(std::exchange(other.address_, nullptr)) {}
    Wake& operator=(Wake&& other) noexcept {
      if (this != &other) {
        Now();
        address_ = std::exchange(other.address_, nullptr);
      }
      return *this;
    }
    ~Wake() { Now(); }
    void Now();

   private:
    friend class ReplyQueue;
    explicit Wake(std::uint32_t* address) : address_(address) {}
    std::uint32_t* address_ = nullptr;  // the parked caller's futex word, used as a key only
  };

  // Hands over `reply` (never null). False when a reply was put before.
  bool Put(std::unique_ptr<IWebResponse> reply);
  // Put, leaving the wake-up of a parked caller to the returned Wake, so that a worker can
  // make it while it waits for its next answer. A second reply is refused as by Put.
  [[nodiscard]] Wake PutQuietly(std::unique_ptr<IWebResponse> reply);
  // Waits for the reply and takes it.
  [[nodiscard]] std::unique_ptr<IWebResponse> Take();

 private:
  enum State : std::uint32_t { kEmpty, kParked, kReady };

  // Stores the reply; `wake` gets the wake-up owed. False when a reply was put before.
  bool hand(std::unique_ptr<IWebResponse> reply, Wake& wake);

  std::atomic<bool> put_{false};  // a Put has begun; refuses a second
  std::unique_ptr<IWebResponse> reply_;  // written by Put before state_ turns kReady
  std::atomic<std::uint32_t> state_{kEmpty};  // the futex word
};

}  // namespace plexo
