#pragma once

// What happens on one AMQP channel, as the connection's pump reports it and the channel's
// user (a consumer worker, the send-channel watcher) takes it:
//   - the stop signal, which whoever closes the set-up gives the worker;
//   - the close notification, posted once, with the broker's or the connection's error, or
//     without one for an orderly close by us;
//   - a cancel of the consumer by the broker;
//   - the deliveries, and the end of their stream.
// Posting never blocks: the pump must not wait for anyone to take a notification.
//
// Next() hands them out in that order of precedence, each of the first three once. Deliveries
// still waiting when the channel has closed are dropped: they can no longer be acknowledged,
// and the broker delivers them again.
//
// All calls are thread-safe.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "vellord/mq/delivery.h"

namespace vellord::mq {

class ChannelEvents {
 public:
  // --- The pump's side ---
  void PostClose(std::optional<base::Error> error);
  void PostCancel();
  void Push(Delivery delivery);
  void EndStream();

  // --- The stop signal: the first call counts. ---
  void Stop();

  struct Event {
    enum Kind { kStop, kClose, kCancel, kDelivery, kEnd } kind;
    std::optional<base::Error> error;  // kClose: the cause, or none for an orderly close
    Delivery delivery;                 // kDelivery
  };
  // Waits for the next event, by the precedence above. After kEnd, every call gives kEnd.
  [[nodiscard]] Event Next();

  // Waits for the close notification alone: its error, or none for an orderly close.
  [[nodiscard]] std::optional<base::Error> WaitClose();

  // Whether the channel has closed (the notification was posted).
  [[nodiscard]] bool Closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool stopped_ = false;  // all guarded by mu_
  bool stopTaken_ = false;
  std::optional<std::optional<base::Error>> close_;  // posted
  bool closeTaken_ = false;
  bool cancelled_ = false;
  bool cancelTaken_ = false;
  std::deque<Delivery> deliveries_;
  bool ended_ = false;
};

}  // namespace vellord::mq
