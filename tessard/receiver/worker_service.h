#pragma once

// The intake workers' body: each message taken from the hand-off becomes a row of the table
// `message` (state 2), gets its first job pushed to the job server over a connection of its
// own, and is marked queued (state 3) unless a job has already moved it on.
//
// Records of worker i carry "module" = "mqtt-worker" and "worker" = i (as text), and
// "serial" where a message's serial is known.
//
// Thread-safety: Work runs on every intake worker at once; the store must be safe for
// concurrent use, and it and the clock must outlive the service.

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "tessard/db/message_storage.h"
#include "tessard/receiver/mqtt_server.h"

namespace tessard::receiver {

// Storing a message: up to this many Received calls, waiting i seconds after failed call i.
inline constexpr int kStoreAttempts = 6;
// Retries of the first job on the job server.
inline constexpr int kJobRetries = 3;

class WorkerService {
 public:
  WorkerService(db::IMessageStorage& messageService, const base::Clock& clock)
      : messageService_(messageService), clock_(clock) {}

  // Worker `worker`'s loop over `jobs`; returns only when the hand-off is closed.
  void Work(int worker, MqttJobs& jobs);

  // Stores the message with up to kStoreAttempts tries; the id, or the last try's error. A
  // message whose row can never be stored (db::ErrorUnstorable) gets one try, and the worker
  // refuses it with one error record, "Refusing message from serial <serial>: <reason>",
  // no row and no job; the tries are for a database that is away.
  [[nodiscard]] base::Result<std::string> handleReceived(const base::log::Logger& log,
                                                         std::string_view serial,
                                                         std::string_view deviceType,
                                                         std::string_view topic,
                                                         std::string_view messageType,
                                                         std::string_view payload);

 private:
  void handle(int index, const base::log::Logger& log, const MqttMessage& message);

  db::IMessageStorage& messageService_;
  const base::Clock& clock_;
};

}  // namespace tessard::receiver
