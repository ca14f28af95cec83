#include "tests/support/mqtt_subscriber.h"

#include <algorithm>
#include <thread>

#include <mqtt/async_client.h>

#include "tests/support/servers.h"

namespace test_support {

using namespace std::chrono_literals;

MqttSubscriber::MqttSubscriber() = default;

MqttSubscriber::~MqttSubscriber() {
  if (!client_) return;
  try {
    client_->disconnect(100ms)->wait_for(2s);
  } catch (const mqtt::exception&) {
  }
}

base::Status MqttSubscriber::Start(const std::string& filter) {
  auto server = Mqtt();
  if (!server) return base::Fail(server.error());
  try {
    client_ = std::make_unique<mqtt::async_client>(server->Uri(), MqttClientId());
    client_->set_message_callback([this](mqtt::const_message_ptr m) {
      {
        std::lock_guard lock(mu_);
        messages_.push_back({m->get_topic(), m->get_payload_str(), m->is_retained()});
      }
      changed_.notify_all();
    });
    const auto options = mqtt::connect_options_builder()
                             .mqtt_version(MQTTVERSION_3_1_1)
                             .clean_session(true)
                             .connect_timeout(10s)
                             .user_name(server->user)
                             .password(server->password)
                             .finalize();
    client_->connect(options)->wait();
    client_->subscribe(filter, 1)->wait();
  } catch (const mqtt::exception& e) {
    return base::Fail(base::Errorf("subscribing to {} failed: {}", filter, e.what()));
  }
  return base::Ok();
}

std::vector<ReceivedMqtt> MqttSubscriber::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

bool MqttSubscriber::WaitFor(std::size_t n, std::chrono::milliseconds patience) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, patience, [&] { return messages_.size() >= n; });
}

std::vector<ReceivedMqtt> MqttSubscriber::LiveMessages() const {
  std::vector<ReceivedMqtt> live;
  for (ReceivedMqtt& m : Messages()) {
    if (!m.retained) live.push_back(std::move(m));
  }
  return live;
}

bool MqttSubscriber::WaitForLive(std::size_t n, std::chrono::milliseconds patience) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, patience, [&] {
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                  [](const ReceivedMqtt& m) {
                                                    return !m.retained;
                                                  })) >= n;
  });
}

base::Result<std::vector<ReceivedMqtt>> RetainedOn(const std::string& filter,
                                                   std::chrono::milliseconds collect) {
  MqttSubscriber subscriber;
  if (auto started = subscriber.Start(filter); !started) return base::Fail(started.error());
  std::this_thread::sleep_for(collect);
  return subscriber.Messages();
}

}  // namespace test_support
