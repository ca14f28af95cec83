#pragma once

// What the handlers use of the customer's case API. Identifiers name a case by its id and
// case number (ticket.h); times are points in time, or none.

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/time_text.h"
#include "quarn-ticketd/ticket/ticket.h"

namespace quarn_ticketd::ticket {

// Implementations may be called from several threads at once.
class ITicketService {
 public:
  virtual ~ITicketService() = default;

  // Closes the case at `closeTime`, or now when none is given.
  [[nodiscard]] virtual base::Status Close(const ITicketIdentifier& identifier,
                                           std::optional<base::TimePoint> closeTime) const = 0;
  // Creates the case of `ticket`, entered at `entryTime` when given; its id and case number.
  [[nodiscard]] virtual base::Result<TicketIdentifier> Create(
      const Ticket& ticket, std::optional<base::TimePoint> entryTime) const = 0;
  // Adds `note` to the case's internal comments, with its state.
  [[nodiscard]] virtual base::Status CreateHistory(const ITicketIdentifier& identifier,
                                                   std::string_view note,
                                                   TicketState state) const = 0;
  // Opens the case, at `openTime` when given.
  [[nodiscard]] virtual base::Status Open(const ITicketIdentifier& identifier,
                                          std::optional<base::TimePoint> openTime) const = 0;
  // Sets the key number (none sent when empty) with the case's state.
  [[nodiscard]] virtual base::Status SetKeyNumber(const ITicketIdentifier& identifier,
                                                  TicketState state,
                                                  std::string_view keyNumber) const = 0;
  // Sends the ticket's state, its open and close times, description and key number.
  [[nodiscard]] virtual base::Status Update(const Ticket& ticket) const = 0;
  // Sends the case's state alone.
  [[nodiscard]] virtual base::Status UpdateTicketState(const ITicketIdentifier& identifier,
                                                       TicketState state) const = 0;
};

}  // namespace quarn_ticketd::ticket
