#pragma once

// The intake of mode "mqtt": one MQTT client subscribed to "iot/up/#", whose delivery thread
// hands every message to a fixed set of intake workers over a queue without buffer.
//
//   auto server = NewMqttServer(work, MqttOptionsOf(config.Mqtt));   // starts the workers
//   server->Connect();                     // connects and subscribes, or ends the process
//
// The hand-off decides when the broker sees the acknowledgement: Paho acknowledges a QoS 1
// message when the message callback returns, and the callback returns only once a worker
// has taken the message. So while every worker is busy the delivery thread waits, the broker
// keeps the backlog, and no more than one message per worker sits in this process.
//
// Connection: protocol 3.1.1, clean session, keep-alive 30 s, connect time-out 30 s, no
// persistence (nothing is written to the working folder), no automatic reconnect. Paho has no
// setting for a separate ping time-out: it checks the ping answer within the keep-alive, so
// the broker sees the keep-alive of 30 s either way.
//
// Ends of the process: a failed connect writes the client's error text to standard error and
// ends with status 2; a lost connection writes "Connect lost: <cause>" to standard output and
// logs "Connection lost: <cause>" at fatal level (status 1). There is no reconnection.
//
// Lifetime: the program keeps its server for the life of the process. Destroying it (tests
// do) closes the hand-off and joins the workers, so a work handler must return once its
// Receive gives nothing; the handler and whatever it refers to must outlive the server.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <mqtt/async_client.h>

#include "base/clock.h"
#include "base/hand_off.h"
#include "base/time_text.h"
#include "tessard/config/config.h"

namespace tessard::receiver {

struct MqttServerOptions {
  int Workers = 0;  // intake workers; below 1 the intake runs kDefaultWorkers
  std::string Broker{};
  int Port = 0;
  std::string Username{};
  std::string Password{};  // never log it
  std::string ClientId{};
};

inline constexpr int kDefaultWorkers = 4;
// What the intake subscribes to.
inline constexpr std::string_view kUplinkTopics = "iot/up/#";

[[nodiscard]] MqttServerOptions MqttOptionsOf(const config::MqttConfig& mqtt);

// When a message was handed to the intake.
struct MqttMeta {
  base::TimePoint time{};
  [[nodiscard]] base::TimePoint GetTime() const { return time; }
};

// A received message (topic, payload) with its meta.
struct MqttMessage {
  mqtt::const_message_ptr message;
  MqttMeta meta;
  [[nodiscard]] const mqtt::message& Message() const { return *message; }
  [[nodiscard]] const MqttMeta& Meta() const { return meta; }
};

using MqttJobs = base::HandOff<MqttMessage>;
// The body of intake worker `worker` (from 0), taking its messages from `jobs`; never
// returns.
using WorkHandler = std::function<void(int worker, MqttJobs& jobs)>;

class MqttServer {
 public:
  ~MqttServer();
  MqttServer(const MqttServer&) = delete;
  MqttServer& operator=(const MqttServer&) = delete;

  // Builds the client with the handlers below, connects and waits for the outcome, then
  // subscribes to kUplinkTopics with QoS 1 without waiting. A failed connect ends the process
  // (status 2).
  void Connect();

  [[nodiscard]] int workerCount() const { return workerCount_; }
  [[nodiscard]] const MqttServerOptions& options() const { return options_; }

  // The client's handlers, on its delivery thread.
  void MessageHandler(mqtt::const_message_ptr message);
  void OnConnectHandler(const std::string& cause);
  [[noreturn]] void ConnectionLostHandler(const std::string& cause);

 private:
  friend std::unique_ptr<MqttServer> NewMqttServer(WorkHandler work, MqttServerOptions options,
                                                   const base::Clock& clock);
  MqttServer(MqttServerOptions options, const base::Clock& clock);

  const int workerCount_;
  const MqttServerOptions options_;
  const base::Clock& clock_;
  MqttJobs jobs_;
  std::vector<std::thread> workers_;
  std::unique_ptr<mqtt::async_client> client_;
};

// Starts options.Workers workers (kDefaultWorkers when below 1), each running `work`.
[[nodiscard]] std::unique_ptr<MqttServer> NewMqttServer(
    WorkHandler work, MqttServerOptions options, const base::Clock& clock = base::SystemClock());

}  // namespace tessard::receiver
