#pragma once

// What tests and benchmarks of code on a real Connection share: waits short enough that a
// test sees several set-ups in a second or two, and a Connection whose supervisor runs on a
// thread of its own.
//
//   vellord::mq::SupervisedConnection connection(broker->server.Url());
//   connection->AddDurableConsumer("quarn", queue, "alarm.logic.dal", handler);
//   connection.Start();
//   ...
//   connection.Stop();  // or at destruction
//
// Header only: test code, kept out of the vellord libraries.

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "vellord/mq/connection.h"

namespace vellord::mq {

inline constexpr SupervisorTimings kFastTimings{.backOff = std::chrono::milliseconds(200),
                                                .settle = std::chrono::milliseconds(50),
                                                .poll = std::chrono::milliseconds(50)};

// Owns a Connection and the thread that runs its supervisor (Run) from Start until Stop or
// destruction. Consumers are added before Start. One thread drives Start and Stop; the
// Connection itself may be used from any thread, as its header says.
class SupervisedConnection {
 public:
  explicit SupervisedConnection(std::string url, SupervisorTimings timings = kFastTimings,
                                PumpSettings pump = {}, HandBackPauses handBack = {})
      : connection_(std::move(url), timings, pump, handBack) {}
  ~SupervisedConnection() { Stop(); }
  SupervisedConnection(const SupervisedConnection&) = delete;
  SupervisedConnection& operator=(const SupervisedConnection&) = delete;

  void Start() {
    supervisor_ = std::thread([this] { connection_.Run(); });
  }
  // Shuts the connection down and waits for the supervisor; once only, later calls do
  // nothing.
  void Stop() {
    if (!supervisor_.joinable()) return;
    connection_.Shutdown();
    supervisor_.join();
  }

  Connection& operator*() { return connection_; }
  Connection* operator->() { return &connection_; }

 private:
  Connection connection_;
  std::thread supervisor_;
};

}  // namespace vellord::mq
