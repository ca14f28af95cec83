#pragma once

// One device uplink as the table `message` keeps it, and the states a row passes through.
//
// Mode "mqtt" makes the row (state 2) and completes it once the platform took it (state 0);
// mode "worker" moves it through decryption and parsing (3 to 8). Both processes work on the
// same table at once and hand a row on through the job server, which carries only its id.
//
// Plain values: copy them, hand them to other threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time_text.h"
#include "base/uuid.h"

namespace tessard::dbo {

// The key and the mapper times at the front of every row. All times are the host's local
// wall-clock time; DeletedAt is empty while the row is live.
struct GuidIdBase {
  std::string ID{};  // version-4 UUID, 36 lower-case characters
  std::optional<base::TimePoint> CreatedAt{};
  std::optional<base::TimePoint> UpdatedAt{};
  std::optional<base::TimePoint> DeletedAt{};

  bool operator==(const GuidIdBase&) const = default;
};

// Stored in `state`. 7 has no meaning and is never stored.
enum MessageState : int16_t {
  MessageStateCompleted = 0,   // handed to the platform; completed_at set, soft-deleted
  MessageStateFailed = 1,      // completed_at set, soft-deleted
  MessageStateReceived = 2,    // stored from MQTT
  MessageStateQueued = 3,      // first job queued on the job server
  MessageStateDecrypting = 4,  // decryption under way
  MessageStateDecrypted = 5,   // plaintext stored in message_received
  MessageStateParsing = 6,     // parse or version job queued or running
  MessageStateReady = 8,       // platform message stored, waiting for the forwarder
};

// The message type a row without one is stored with.
inline constexpr std::string_view kDefaultMessageType = "bsp";

struct Message : GuidIdBase {
  std::string Serial{};       // device serial (EUID), from the topic
  std::string Type{};         // device type, from the topic
  std::string MessageType{};  // from the topic; empty is stored as kDefaultMessageType
  std::string Topic{};        // the whole MQTT topic
  MessageState State = MessageStateCompleted;
  std::string MessageReceived{};  // bytes: the payload as received, after decryption the plaintext
  std::string QuarnMessage{};     // bytes: the platform message of the parse job (JSON text)
  std::string FaultCode{};
  std::optional<base::TimePoint> CompletedAt{};  // local time, whole seconds

  bool operator==(const Message&) const = default;
};

// A new row in state 2 with a fresh id from `random`: the five values given, every other
// field empty. The ids must never collide, so a failing random source is not worked around:
// it ends the process with a fatal record.
[[nodiscard]] Message MessageReceived(std::string_view serial, std::string_view deviceType,
                                      std::string_view topic, std::string_view messageType,
                                      std::string_view payload,
                                      const base::RandomBytesSource& random =
                                          base::CryptoRandomBytes);

}  // namespace tessard::dbo
