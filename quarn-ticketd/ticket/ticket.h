#pragma once

// The daemon's own picture of a case: its state, priority and identifiers, and the Ticket
// that the handlers build from a platform schedule and turn into a case API record
// (case_mapping.h).
//
// Plain values; the identifier interface has only const calls, safe from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/time_text.h"

namespace quarn_ticketd::ticket {

// Stored as its integer; values other than these read as New.
enum class TicketState : int { New = 0, Open = 1, Closed = 2 };
// Stored as its integer; values other than these read as "None".
enum class TicketPriority : int { Normal = 0, Minor = 1, Major = 2, Critical = 3 };

// "New", "Open", "Closed" (any other value "New").
[[nodiscard]] std::string_view TicketStateText(TicketState state);
// "Normal", "Minor", "Major", "Critical" (any other value "None").
[[nodiscard]] std::string_view TicketPriorityText(TicketPriority priority);

// How a case is known to the case API: its id and, once it has one, its case number.
class ITicketIdentifier {
 public:
  virtual ~ITicketIdentifier() = default;
  // The case id.
  [[nodiscard]] virtual std::string Primary() const = 0;
  // The case number, if the case has one.
  [[nodiscard]] virtual std::optional<std::string> Secondary() const = 0;

 protected:
  ITicketIdentifier() = default;
  ITicketIdentifier(const ITicketIdentifier&) = default;
  ITicketIdentifier& operator=(const ITicketIdentifier&) = default;
};

class TicketIdentifier : public ITicketIdentifier {
 public:
  TicketIdentifier() = default;
  TicketIdentifier(std::string id, std::optional<std::string> secondaryId)
      : Id(std::move(id)), SecondaryId(std::move(secondaryId)) {}

  std::string Primary() const override { return Id; }
  std::optional<std::string> Secondary() const override { return SecondaryId; }

  std::string Id;
  std::optional<std::string> SecondaryId;
};

// A value of Ticket::ExtraFields: a text (schedule fields, options, the company name) or a
// point in time (the open and close times, under the names below).
using ExtraValue = std::variant<std::string, base::TimePoint>;

inline constexpr std::string_view kOpenedOn = "OpenedOn";
inline constexpr std::string_view kClosedOn = "ClosedOn";

class Ticket : public ITicketIdentifier {
 public:
  std::string Primary() const override { return Id; }
  std::optional<std::string> Secondary() const override { return SecondaryId; }

  // The text under `name`; nullopt when there is none or the value there is a time.
  [[nodiscard]] std::optional<std::string> ExtraText(std::string_view name) const;
  // The time under `name`; nullopt when there is none or the value there is a text.
  [[nodiscard]] std::optional<base::TimePoint> ExtraTime(std::string_view name) const;

  std::string Id;                          // empty before the case exists
  std::optional<std::string> SecondaryId;  // the case number
  std::string Subject;
  std::string Description;
  TicketState State = TicketState::New;
  TicketPriority Priority = TicketPriority::Normal;
  std::string Type;
  std::string FirstName;
  std::string LastName;
  std::string Email;
  std::string Cellphone;
  std::string LockDescription;
  std::string KeyBoxNo;
  std::optional<std::string> Organization;  // the keyholder group's name
  std::map<std::string, ExtraValue, std::less<>> ExtraFields;
};

}  // namespace quarn_ticketd::ticket
