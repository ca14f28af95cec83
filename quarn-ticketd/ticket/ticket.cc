/*
 * Turns ticket states and priorities into the text the case API expects, and reads typed values
 * from a ticket's extra fields.
 */
#include "quarn-ticketd/ticket/ticket.h"

namespace quarn_ticketd::ticket {

std::string_view TicketStateText(TicketState state) {
  switch (state) {
    case TicketState::Open: return "Open";
    case TicketState::Closed: return "Closed";
    // Integers cast into the enum outside its values fall here; for example,
    // static_cast<TicketState>(7) reads "New".
    default: return "New";
  }
}

std::string_view TicketPriorityText(TicketPriority priority) {
  switch (priority) {
    case TicketPriority::Normal: return "Normal";
    case TicketPriority::Minor: return "Minor";
    case TicketPriority::Major: return "Major";
    case TicketPriority::Critical: return "Critical";
    default: return "None";
  }
}

std::optional<std::string> Ticket::ExtraText(std::string_view name) const {
  // The map's std::less<> comparator lets find take the string_view directly, without building a
  // std::string.
  const auto it = ExtraFields.find(name);
  if (it == ExtraFields.end()) return std::nullopt;
  // A name that holds a time gives nullopt and is never converted; ExtraTime treats text values
  // the same way.
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

std::optional<base::TimePoint> Ticket::ExtraTime(std::string_view name) const {
  const auto it = ExtraFields.find(name);
  if (it == ExtraFields.end()) return std::nullopt;
  if (const auto* time = std::get_if<base::TimePoint>(&it->second)) return *time;
  return std::nullopt;
}

}  // namespace quarn_ticketd::ticket
