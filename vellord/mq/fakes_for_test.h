#pragma once

// A recording IAmqpChannel for handler tests: every Ack, Nack and HandBack with its tag, in
// order, and nothing sent anywhere. It can be told to fail, as a closed channel does.
// Thread-safe.
//
//   vellord::mq::RecordingChannel channel;
//   handleAssetAlarm(ctx, channel, delivery);
//   EXPECT_EQ(channel.Calls(), (std::vector<std::string>{"ack 7"}));

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vellord/mq/delivery.h"

namespace vellord::mq {

class RecordingChannel final : public IAmqpChannel {
 public:
  base::Status Ack(uint64_t deliveryTag) override {
    return record(fmt::format("ack {}", deliveryTag));
  }
  base::Status Nack(uint64_t deliveryTag, bool requeue) override {
    return record(fmt::format("nack {}{}", deliveryTag, requeue ? " requeue" : ""));
  }
  void HandBack(const Delivery& delivery) override {
    (void)record(fmt::format("hand back {}", delivery.deliveryTag));
  }

  // "ack 7", "nack 7 requeue", "nack 7", "hand back 7", in the order they came.
  [[nodiscard]] std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // From now on Ack and Nack are recorded and fail with "channel closed".
  void FailWith(bool fail) {
    std::lock_guard lock(mu_);
    fail_ = fail;
  }

 private:
  base::Status record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    if (fail_) return base::Fail(base::Error("channel closed"));
    return base::Ok();
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
  bool fail_ = false;               // guarded by mu_
};

// A delivery as the pump hands one to a handler.
[[nodiscard]] inline Delivery DeliveryOf(std::string body, uint64_t tag = 1,
                                         std::string routingKey = "alarm.logic.aal") {
  return Delivery{.body = std::move(body),
                  .deliveryTag = tag,
                  .routingKey = std::move(routingKey),
                  .exchange = "quarn",
                  .redelivered = false,
                  .contentType = "application/json"};
}

}  // namespace vellord::mq
