/*
 * Receives MQTT messages and hands each one, stamped with the clock's time, to a fixed set of
 * worker threads through the jobs_ channel. NewMqttServer starts the workers before anything
 * connects, and they block on the channel. Connect then builds the client, registers the
 * callbacks, connects with a clean session and no automatic reconnect, ending the process with
 * status 2 if that fails, and subscribes at QoS 1. Destruction closes the channel, drops the
 * client and only then joins the workers.
 */
#include "tessard/receiver/mqtt_server.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/log.h"

namespace tessard::receiver {

using namespace std::chrono_literals;

MqttServerOptions MqttOptionsOf(const config::MqttConfig& mqtt) {
  return MqttServerOptions{.Workers = mqtt.Workers,
                           .Broker = mqtt.Broker,
                           .Port = mqtt.Port,
                           .Username = mqtt.Username,
                           .Password = mqtt.Password,
                           .ClientId = mqtt.ClientId};
}

// A Workers value below 1 falls back to kDefaultWorkers, so both 0 and -3 start kDefaultWorkers
// threads.
MqttServer::MqttServer(MqttServerOptions options, const base::Clock& clock)
    : workerCount_(options.Workers < 1 ? kDefaultWorkers : options.Workers),
      options_(std::move(options)),
      clock_(clock) {}

MqttServer::~MqttServer() {
  jobs_.Close();    // a waiting delivery gives up; a worker's loop ends at its next Receive
  client_.reset();
  for (std::thread& w : workers_) w.join();
}

std::unique_ptr<MqttServer> NewMqttServer(WorkHandler work, MqttServerOptions options,
                                          const base::Clock& clock) {
  std::unique_ptr<MqttServer> server(new MqttServer(std::move(options), clock));
  for (int i = 0; i < server->workerCount_; ++i) {
    // Each worker receives its own index and a pointer to the shared channel. The pointer stays
    // valid because the server owns jobs_ and joins every worker in its destructor before its
    // members go away.
    server->workers_.emplace_back([work, i, jobs = &server->jobs_] { work(i, *jobs); });
  }
  return server;
}

void MqttServer::Connect() {
  // The constructor without a persistence argument: no state files.
  client_ = std::make_unique<mqtt::async_client>(
      fmt::format("tcp://{}:{}", options_.Broker, options_.Port), options_.ClientId);
  // These handlers capture this, so the server must outlive the client; the destructor resets
  // client_ before the server's own members are destroyed.
  client_->set_message_callback([this](mqtt::const_message_ptr m) { MessageHandler(std::move(m)); });
  client_->set_connected_handler([this](const std::string& cause) { OnConnectHandler(cause); });
  client_->set_connection_lost_handler(
      [this](const std::string& cause) { ConnectionLostHandler(cause); });
  // With automatic reconnect turned off, a lost connection is never restored; it ends in
  // ConnectionLostHandler's Fatal log line.
  const auto options = mqtt::connect_options_builder()
                           .mqtt_version(MQTTVERSION_3_1_1)
                           .clean_session(true)
                           .keep_alive_interval(30s)
                           .connect_timeout(30s)
                           .automatic_reconnect(false)
                           .user_name(options_.Username)
                           .password(options_.Password)
                           .finalize();
  try {
    client_->connect(options)->wait();
  } catch (const mqtt::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    std::fflush(stderr);
    // std::_Exit runs neither destructors nor atexit handlers, which is why stderr is flushed just
    // before it.
    std::_Exit(2);
  }
  try {
    (void)client_->subscribe(std::string(kUplinkTopics), 1);
  } catch (const mqtt::exception&) {
    // The outcome of the subscription is not examined.
  }
}

// The whole payload goes into the debug log. The result of Send is discarded; once the channel is
// closed, a delivery simply gives up.
void MqttServer::MessageHandler(mqtt::const_message_ptr message) {
  base::log::Logger().Debug("Received from {}. Message: {}", message->get_topic(),
                            message->get_payload_str());
  (void)jobs_.Send(MqttMessage{std::move(message), MqttMeta{clock_.Now()}});
}

void MqttServer::OnConnectHandler(const std::string&) {
  fmt::print("Connected\n");
  std::fflush(stdout);
}

void MqttServer::ConnectionLostHandler(const std::string& cause) {
  // Unlike OnConnectHandler, this prints no newline, and stdout is flushed before the Fatal log
  // call.
  fmt::print("Connect lost: {}", cause);
  std::fflush(stdout);
  base::log::Logger().Fatal("Connection lost: {}", cause);
}

}  // namespace tessard::receiver
