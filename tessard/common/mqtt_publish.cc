#include "tessard/common/mqtt_publish.h"

#include <fmt/format.h>
#include <mqtt/async_client.h>

namespace tessard::common {
namespace {

using namespace std::chrono_literals;

base::Error clientError(const mqtt::exception& e) { return base::Error(e.what()); }

// Waits for `token`: true when done, false when the wait ran out, or the client's error.
base::Result<bool> waitFor(const mqtt::token_ptr& token, std::chrono::milliseconds wait) {
  try {
    return token->wait_for(wait);
  } catch (const mqtt::exception& e) {
    return base::Fail(clientError(e));
  }
}

}  // namespace

OneShotMqttClient::OneShotMqttClient(const receiver::MqttServerOptions& options)
    : options_(options) {}

OneShotMqttClient::~OneShotMqttClient() = default;

base::Result<bool> OneShotMqttClient::connect(std::chrono::milliseconds wait) {
  const auto settings = mqtt::connect_options_builder()
                            .mqtt_version(MQTTVERSION_3_1_1)
                            .clean_session(true)
                            .keep_alive_interval(30s)
                            .connect_timeout(30s)
                            .automatic_reconnect(1s, 10min)
                            .user_name(options_.Username)
                            .password(options_.Password)
                            .finalize();
  try {
    // Without a persistence argument: nothing is kept on disk.
    client_ = std::make_unique<mqtt::async_client>(
        fmt::format("tcp://{}:{}", options_.Broker, options_.Port), "");
    return waitFor(client_->connect(settings), wait);
  } catch (const mqtt::exception& e) {
    return base::Fail(clientError(e));
  }
}

base::Result<bool> OneShotMqttClient::publish(std::string_view topic, std::string_view payload,
                                              int qos, bool retained,
                                              std::chrono::milliseconds wait) {
  if (!client_) return base::Fail(base::Error("MQTT client not connected"));
  try {
    auto message =
        mqtt::make_message(std::string(topic), payload.data(), payload.size(), qos, retained);
    return waitFor(client_->publish(message), wait);
  } catch (const mqtt::exception& e) {
    return base::Fail(clientError(e));
  }
}

void OneShotMqttClient::disconnect() {
  if (!client_) return;
  try {
    // The grace is the client's own bound; the wait beside it only keeps a broken
    // connection from holding the caller longer.
    (void)client_->disconnect(kDisconnectGrace)->wait_for(kDisconnectGrace + 100ms);
  } catch (const mqtt::exception&) {
    // Not connected, or already gone: nothing to give back.
  }
  client_.reset();
}

std::string otaTopic(std::string_view euid) { return fmt::format("iot/down/{}/ota", euid); }

bool isTopicLevel(std::string_view euid) {
  return !euid.empty() &&
         euid.find_first_of(std::string_view("/+#\0", 4)) == std::string_view::npos;
}

}  // namespace tessard::common
