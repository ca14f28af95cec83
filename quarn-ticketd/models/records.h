#pragma once

// The daemon's stored records: one struct per table, fields named as the columns (snake
// case in the table, the field names here). Times are points in time with milliseconds, as
// DATETIME(3) keeps them; Unix-second columns stay integers.
//
// Plain values: copy them, hand them to other threads. The store (store.h) reads and writes
// them; the tables themselves are in schema.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time_text.h"
#include "quarn-ticketd/ticket/ticket.h"

namespace quarn_ticketd::models {

// Lock states of a lock ticket.
inline constexpr std::string_view kLockUnknown = "UNKNOWN";
inline constexpr std::string_view kLockOpen = "OPEN";
inline constexpr std::string_view kLockClosed = "CLOSED";

// Values of LockTicket::TicketState: those of the case state (0 New, 1 Open, 2 Closed),
// plus 3 for a schedule whose case could not be created.
inline constexpr int kTicketNew = 0;
inline constexpr int kTicketOpen = 1;
inline constexpr int kTicketClosed = 2;
inline constexpr int kTicketCreationFailed = 3;

// Table last_sync: the cursor of the main loop; one row, id 1.
struct LastSync {
  int64_t ID = 0;
  base::TimePoint CreatedAt{};
  base::TimePoint UpdatedAt{};
  std::optional<base::TimePoint> DeletedAt{};
  int64_t LastCheckTime = 0;  // Unix seconds
};

// Table active_lock: one row per lock a schedule named.
struct ActiveLock {
  std::string LockId{};
  std::string Description{};  // the lock's description, or its RF id in decimal
  base::TimePoint CreatedAt{};
  base::TimePoint UpdatedAt{};
  std::optional<base::TimePoint> DeletedAt{};
  std::string State{};
  int64_t LastUpdate = 0;
};

// Table ticket_keyholder: the keyholder cache. No soft delete.
struct TicketKeyholder {
  std::string ID{};  // the platform's user id
  base::TimePoint CreatedAt{};
  base::TimePoint UpdatedAt{};  // time of the last refresh
  std::string CellNo{};
  std::string Email{};
  std::string EmployeeId{};
  std::string FirstName{};
  std::string LastName{};
  int64_t GroupId = 0;
  std::optional<std::string> Organization{};  // the group's name
  std::optional<std::string> Tags{};          // tag names joined by ","
};

// Table lock_ticket: one access schedule of one keyholder at one lock, and its case. Unique
// over (TransactionId, UserId, LockId), soft-deleted rows included.
//
// `Lock` and `User` are copies of the referenced rows, filled only by the pages of the
// event-log pass (empty when the row is missing or the page does not join it). The store
// never writes them back.
//
// As the identifier of its case, Primary() is TicketId and Secondary() is SecondaryId, so a
// stored ticket goes to the case API client as it is.
struct LockTicket : public ticket::ITicketIdentifier {
  LockTicket() = default;
  LockTicket(const LockTicket&) = default;
  LockTicket& operator=(const LockTicket&) = default;

  [[nodiscard]] std::string Primary() const override { return TicketId; }
  [[nodiscard]] std::optional<std::string> Secondary() const override { return SecondaryId; }

  int64_t ID = 0;  // 0: not stored yet
  base::TimePoint CreatedAt{};
  base::TimePoint UpdatedAt{};
  std::optional<base::TimePoint> DeletedAt{};
  std::string TransactionId{};
  std::string UserId{};
  int TicketState = kTicketNew;
  std::string TicketId{};  // the case id; empty until the case exists
  std::optional<std::string> SecondaryId{};
  int64_t Start = 0;         // Unix seconds
  int64_t End = 0;           // Unix seconds
  int64_t LastSyncTime = 0;  // Unix seconds
  std::string LockState{};
  bool FlaggedUnsafe = false;
  std::optional<std::string> JobCard{};
  std::optional<std::string> SchedFieldA{};
  std::optional<std::string> SchedFieldB{};
  std::optional<base::TimePoint> OpenedOn{};
  std::optional<base::TimePoint> ClosedOn{};
  int Retry = 0;
  std::optional<std::string> FailReason{};
  std::string LockId{};
  std::optional<std::string> KeyBoxNo{};

  ActiveLock Lock{};
  TicketKeyholder User{};
};

// Table schedule_option: the options of a lock ticket's schedule.
struct ScheduleOption {
  int64_t ID = 0;  // 0: not stored yet
  base::TimePoint CreatedAt{};
  base::TimePoint UpdatedAt{};
  std::optional<base::TimePoint> DeletedAt{};
  int64_t GroupId = 0;
  std::string Group{};
  int64_t OptionId = 0;
  std::string Value{};
  std::string TicketFieldName{};
  int64_t TicketID = 0;  // lock_ticket.id
};

// Unix seconds as a point in time, held to the range a point in time can show, so a
// nonsense time from outside becomes a far date instead of overflowing.
[[nodiscard]] base::TimePoint FromUnixSeconds(int64_t seconds);

}  // namespace quarn_ticketd::models
