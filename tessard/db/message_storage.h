#pragma once

// What the pipeline asks of the table `message`, in the order of the interface's slots.
//
// Rules every implementation keeps:
// - Reads and updates see live rows only (deleted_at empty); only DeleteHandledMessage sees
//   soft-deleted rows.
// - A boolean result is true when the database reported no error; it says nothing about how
//   many rows matched. An update of an unknown or completed id changes nothing and is true.
// - Each operation is one statement, except Completed and Failed: the update, then the soft
//   delete, without a transaction; their result is the first statement's.
// - Nothing is retried here: the callers retry, or leave the row for a later pass.
// - A value longer than its column is refused, never cut: Received fails, the updates are
//   false, and nothing is written.
//
// Thread-safety: every operation may be called from any thread at once, and from two
// processes on the same table.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/parse.h"
#include "tessard/dbo/message.h"

namespace tessard::db {

// FindById found no live row with that id: tell it apart from a failing database with
// `error.Is(ErrorMessageNotFound)`.
inline const base::Error ErrorMessageNotFound("failed find message: record not found");

// Received refused a message whose row can never be stored (a value longer than its
// column, a character its column cannot hold): `error.Is(ErrorUnstorable)`, with the reason
// in UnstorableReason(error), such as "its payload is longer than the 4096 bytes of its
// column". Trying again cannot help.
inline const base::Error ErrorUnstorable("the message can never be stored");
// The reason of such a refusal (the text under "failed create: "), or the whole text.
[[nodiscard]] std::string UnstorableReason(const base::Error& error);

class IMessageStorage {
 public:
  virtual ~IMessageStorage() = default;

  // Sets the state of the live row.
  [[nodiscard]] virtual bool ChangeState(std::string_view id, dbo::MessageState state) = 0;
  // State 0 and completed_at (the present to the whole second), then the soft delete.
  [[nodiscard]] virtual bool Completed(std::string_view id) = 0;
  // State 5, and message_received overwritten with the plaintext.
  [[nodiscard]] virtual bool Decrypted(std::string_view id, std::string_view plaintext) = 0;
  // Deletes for good the completed rows soft-deleted at or before the present minus `age`,
  // with an info record of that cut-off. Always succeeds: a failed delete is not reported.
  [[nodiscard]] virtual base::Status DeleteHandledMessage(base::Duration age) = 0;
  // As Completed, with state 1.
  [[nodiscard]] virtual bool Failed(std::string_view id) = 0;
  // The live row; ErrorMessageNotFound when there is none, else errors beginning
  // "failed find message".
  [[nodiscard]] virtual base::Result<dbo::Message> FindById(std::string_view id) = 0;
  // Live rows in state 8, oldest created_at first, skipping `offset` rows, at most `limit`.
  // Errors begin "failed find message".
  [[nodiscard]] virtual base::Result<std::vector<dbo::Message>> FindReady(int64_t offset,
                                                                          int64_t limit) = 0;
  // Changes nothing and is false; nothing calls it.
  [[nodiscard]] virtual bool Parse(const dbo::Message& message) = 0;
  // State 8, and the platform message stored.
  [[nodiscard]] virtual bool Ready(std::string_view id, std::string_view quarnMessage) = 0;
  // Inserts a new row in state 2 (an empty message type stored as "bsp") and gives its id.
  // Errors read "failed create: <cause>"; one that can never be stored is ErrorUnstorable.
  [[nodiscard]] virtual base::Result<std::string> Received(std::string_view serial,
                                                           std::string_view deviceType,
                                                           std::string_view topic,
                                                           std::string_view messageType,
                                                           std::string_view payload) = 0;
  // Sets the state to `to` only while the live row is in state `from`, so a party that
  // updates a row right after handing it on never moves it back from a later state.
  [[nodiscard]] virtual bool ChangeStateFrom(std::string_view id, dbo::MessageState from,
                                             dbo::MessageState to) = 0;
};

}  // namespace tessard::db
