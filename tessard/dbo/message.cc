/*
 * Builds the row stored for a freshly received uplink: a new UUID from the given random source,
 * state Received, and the five given values.
 */
#include "tessard/dbo/message.h"

#include "base/log.h"

namespace tessard::dbo {

Message MessageReceived(std::string_view serial, std::string_view deviceType,
                        std::string_view topic, std::string_view messageType,
                        std::string_view payload, const base::RandomBytesSource& random) {
  auto id = base::NewUuid(random);
  // Fatal ends the process, so the dereference of the id below runs only on success.
  if (!id) base::log::Logger().Fatal("Could not make a message id. [{}]", id.error());
  Message m;
  m.ID = std::move(*id);
  m.State = MessageStateReceived;
  m.Serial = serial;
  m.Type = deviceType;
  m.Topic = topic;
  m.MessageType = messageType;
  m.MessageReceived = payload;
  return m;
}

}  // namespace tessard::dbo
