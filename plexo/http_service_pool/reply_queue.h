#pragma once

// ReplyQueue: the one-slot queue on which a pool request receives its single reply. The
// worker's Put never blocks; the caller's Take waits for the reply.
//
// Exactly one reply per request: a second Put is a fault of the pool. It stops a debug build
// at once (assert) and is refused in a release build, where the first reply stays.
//
// Take spins briefly before it sleeps (see spin_wait.h).
//
// Lifetime: the queue lives on the caller's stack, and the caller may destroy it as soon as
// Take has returned; Put touches nothing of the queue once the reply can be taken.
//
// Thread safety: Put and Take may run on different threads. One thread takes.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "plexo/http_service_pool/web_response.h"

namespace plexo {

class ReplyQueue {
 public:
  ReplyQueue() = default;
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;

  // Hands over `reply` (never null). False when a reply was put before.
  bool Put(std::unique_ptr<IWebResponse> reply);
  // Waits for the reply and takes it.
  [[nodiscard]] std::unique_ptr<IWebResponse> Take();

 private:
  std::mutex mu_;  // guards the two below
  std::condition_variable arrived_;
  std::unique_ptr<IWebResponse> reply_;
  bool put_ = false;
  std::atomic<bool> ready_{false};  // reply_ is set; read without the lock while spinning
};

}  // namespace plexo
