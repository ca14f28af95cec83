#include "plexo/http_service_pool/reply_queue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>

namespace plexo {
namespace {

// The futex word is a plain 32-bit integer inside the atomic, as the kernel expects.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* word(std::atomic<std::uint32_t>& a) { return reinterpret_cast<std::uint32_t*>(&a); }

// Sleeps while the word holds `expected`; returns on a wake-up, a signal or a changed word.
void futexWait(std::atomic<std::uint32_t>& a, std::uint32_t expected) {
  syscall(SYS_futex, word(a), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeOne(std::uint32_t* address) {
  syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void ReplyQueue::Wake::Now() {
  if (address_ != nullptr) futexWakeOne(std::exchange(address_, nullptr));
}

bool ReplyQueue::Put(std::unique_ptr<IWebResponse> reply) {
  Wake wake;
  const bool first = hand(std::move(reply), wake);
  wake.Now();
  return first;
}

ReplyQueue::Wake ReplyQueue::PutQuietly(std::unique_ptr<IWebResponse> reply) {
  Wake wake;
  (void)hand(std::move(reply), wake);
  return wake;
}

bool ReplyQueue::hand(std::unique_ptr<IWebResponse> reply, Wake& wake) {
  assert(reply != nullptr && "a reply is never null");
  // A caller must never wait for ever: a null reply in a release build reads as no answer.
  if (reply == nullptr) reply = ServiceError::Local(kCodeNoAnswer);
  const bool again = put_.exchange(true, std::memory_order_relaxed);
  assert(!again && "a request gets exactly one reply");
  if (again) return false;
  reply_ = std::move(reply);
  std::uint32_t* const address = word(state_);
  // From here on the caller may take the reply and destroy the queue.
  if (state_.exchange(kReady, std::memory_order_acq_rel) == kParked) wake = Wake(address);
  return true;
}

std::unique_ptr<IWebResponse> ReplyQueue::Take() {
  auto ready = [&] { return state_.load(std::memory_order_acquire) == kReady; };
  if (!ready()) {
    std::uint32_t expected = kEmpty;
    // Parked tells Put to wake us; a reply that came meanwhile leaves the word at ready.
    if (state_.compare_exchange_strong(expected, kParked, std::memory_order_acq_rel)) {
      while (!ready()) futexWait(state_, kParked);
    }
  }
  return std::move(reply_);
}

}  // namespace plexo
