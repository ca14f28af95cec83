#include "plexo/http_service_pool/reply_queue.h"

#include <cassert>

#include "plexo/http_service_pool/spin_wait.h"

namespace plexo {

bool ReplyQueue::Put(std::unique_ptr<IWebResponse> reply) {
  assert(reply != nullptr && "a reply is never null");
  // A caller must never wait for ever: a null reply in a release build reads as no answer.
  if (reply == nullptr) reply = ServiceError::Local(kCodeNoAnswer);
  std::lock_guard lock(mu_);
  assert(!put_ && "a request gets exactly one reply");
  if (put_) return false;
  put_ = true;
  reply_ = std::move(reply);
  ready_.store(true, std::memory_order_release);
  // Under the lock: the caller may destroy this queue as soon as it has the reply, so the
  // notification must be done before the caller can take it.
  arrived_.notify_one();
  return true;
}

std::unique_ptr<IWebResponse> ReplyQueue::Take() {
  SpinFor([&] { return ready_.load(std::memory_order_acquire); });
  std::unique_lock lock(mu_);
  arrived_.wait(lock, [&] { return reply_ != nullptr; });
  return std::move(reply_);
}

}  // namespace plexo
