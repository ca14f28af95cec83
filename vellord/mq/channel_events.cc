#include "vellord/mq/channel_events.h"

#include <utility>

namespace vellord::mq {

void ChannelEvents::PostClose(std::optional<base::Error> error) {
  {
    std::lock_guard lock(mu_);
    if (close_) return;
    close_ = std::move(error);
    deliveries_.clear();
  }
  changed_.notify_all();
}

void ChannelEvents::PostCancel() {
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

void ChannelEvents::Push(Delivery delivery) {
  {
    std::lock_guard lock(mu_);
    if (close_ || ended_) return;
    deliveries_.push_back(std::move(delivery));
  }
  changed_.notify_all();
}

void ChannelEvents::EndStream() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  changed_.notify_all();
}

void ChannelEvents::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  changed_.notify_all();
}

ChannelEvents::Event ChannelEvents::Next() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopped_ && !stopTaken_) {
      stopTaken_ = true;
      return {Event::kStop, std::nullopt, {}};
    }
    if (close_ && !closeTaken_) {
      closeTaken_ = true;
      return {Event::kClose, *close_, {}};
    }
    if (cancelled_ && !cancelTaken_) {
      cancelTaken_ = true;
      return {Event::kCancel, std::nullopt, {}};
    }
    if (!deliveries_.empty() && !close_) {
      Event event{Event::kDelivery, std::nullopt, std::move(deliveries_.front())};
      deliveries_.pop_front();
      return event;
    }
    if (ended_) return {Event::kEnd, std::nullopt, {}};
    changed_.wait(lock);
  }
}

std::optional<base::Error> ChannelEvents::WaitClose() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return close_.has_value(); });
  return *close_;
}

bool ChannelEvents::Closed() const {
  std::lock_guard lock(mu_);
  return close_.has_value();
}

}  // namespace vellord::mq
