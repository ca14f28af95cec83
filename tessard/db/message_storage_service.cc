/*
 * Implements IMessageStorage over a base::db handle with hand-written SQL on the message table.
 * Reads and updates filter through Live, so soft-deleted rows stay hidden. Finishing a message
 * updates the row, then soft-deletes it in a second statement. Received checks column widths and
 * the connection's character set before inserting, so a row that cannot fit fails as
 * ErrorUnstorable. Times come from the injected clock, floored to milliseconds.
 */
#include "tessard/db/message_storage_service.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/db/row_reader.h"
#include "base/db/soft_delete.h"
#include "base/log.h"
#include "base/utf8.h"
#include "tessard/db/message_table.h"

namespace tessard::db {

// Walks the cause chain to the error whose cause is ErrorUnstorable and returns that error's own
// text. For Received's "failed create" wrapping the reason, which in turn wraps ErrorUnstorable,
// the result is the bare reason sentence.
std::string UnstorableReason(const base::Error& error) {
  for (const base::Error* e = &error; e != nullptr; e = e->Cause()) {
    if (e->Cause() != nullptr && *e->Cause() == ErrorUnstorable) return e->Own();
  }
  return error.Text();
}

namespace {

using base::db::Live;
using base::db::Params;

// The order must match the positional VALUES list in Received's insert.
constexpr std::string_view kColumnList =
    "`id`, `created_at`, `updated_at`, `deleted_at`, `serial`, `type`, `message_type`, "
    "`topic`, `state`, `message_received`, `quarn_message`, `fault_code`, `completed_at`";

// Counts UTF-8 characters by stepping through ScanUtf8's lengths; tooLong uses this count for text
// columns.
size_t characters(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += base::ScanUtf8(text, i).length) ++count;
  return count;
}

// Why `value` does not fit the column `column` (its width from the table), if it does not.
std::optional<std::string> tooLong(std::string_view what, std::string_view column,
                                   std::string_view value, bool bytes) {
  // If ColumnWidth gave 255, a 300-character topic yields "its topic is longer than the 255
  // characters of its column".
  const size_t max = ColumnWidth(column);
  const size_t size = bytes ? value.size() : characters(value);
  if (size <= max) return std::nullopt;
  return fmt::format("its {} is longer than the {} {} of its column", what, max,
                     bytes ? "bytes" : "characters");
}

// Whether `text` holds a character of four UTF-8 bytes (beyond U+FFFF, an emoji say).
bool holdsFourByteCharacter(std::string_view text) {
  // Invalid sequences are skipped by their scanned length and never count as four-byte characters.
  for (size_t i = 0; i < text.size();) {
    const auto span = base::ScanUtf8(text, i);
    if (span.valid && span.length == 4) return true;
    i += span.length;
  }
  return false;
}

int64_t stateValue(dbo::MessageState state) { return static_cast<int64_t>(state); }

base::Result<dbo::Message> readMessage(const base::db::Row& row) {
  base::db::RowReader r(row);
  dbo::Message m;
  m.ID = r.Text("id");
  m.CreatedAt = r.OptTime("created_at");
  m.UpdatedAt = r.OptTime("updated_at");
  m.DeletedAt = r.OptTime("deleted_at");
  m.Serial = r.OptText("serial").value_or("");
  m.Type = r.OptText("type").value_or("");
  m.MessageType = r.OptText("message_type").value_or("");
  m.Topic = r.OptText("topic").value_or("");
  // A NULL state reads as 0, the same value Completed writes.
  m.State = static_cast<dbo::MessageState>(r.OptInt("state").value_or(0));
  m.MessageReceived = r.OptBytes("message_received").value_or("");
  m.QuarnMessage = r.OptBytes("quarn_message").value_or("");
  m.FaultCode = r.OptText("fault_code").value_or("");
  m.CompletedAt = r.OptTime("completed_at");
  // A failure in any field surfaces here once all fields are read, and it fails the whole row.
  if (!r.Ok()) return base::Fail(r.Error());
  return m;
}

}  // namespace

base::TimePoint MessageStorageService::now() const {
  return std::chrono::floor<std::chrono::milliseconds>(clock_.Now());
}

bool MessageStorageService::ChangeState(std::string_view id, dbo::MessageState state) {
  // A true result only means the statement ran; an update that matched zero rows still returns
  // true.
  return db_
      .Exec("UPDATE `message` SET `state` = ?, `updated_at` = ? WHERE " + Live("`id` = ?"),
            {stateValue(state), now(), id})
      .has_value();
}

bool MessageStorageService::ChangeStateFrom(std::string_view id, dbo::MessageState from,
                                            dbo::MessageState to) {
  // The state test sits in the same WHERE clause, so the check and the change form one statement.
  // A row already past `from` is left alone, and the call still returns true.
  return db_
      .Exec("UPDATE `message` SET `state` = ?, `updated_at` = ? WHERE " +
                Live("`id` = ? AND `state` = ?"),
            {stateValue(to), now(), id, stateValue(from)})
      .has_value();
}

bool MessageStorageService::finish(std::string_view id, dbo::MessageState state) {
  const base::TimePoint at = now();
  // completed_at is floored to whole seconds, while updated_at keeps milliseconds; both come from
  // the one `at`.
  const bool updated =
      db_.Exec("UPDATE `message` SET `state` = ?, `completed_at` = ?, `updated_at` = ? WHERE " +
                   Live("`id` = ?"),
               {stateValue(state), std::chrono::floor<std::chrono::seconds>(at), at, id})
          .has_value();
  // Only the first statement's outcome is reported.
  (void)base::db::SoftDelete(db_, kMessageTable, "`id` = ?", {id}, at);
  return updated;
}

bool MessageStorageService::Completed(std::string_view id) {
  return finish(id, dbo::MessageStateCompleted);
}

bool MessageStorageService::Failed(std::string_view id) {
  return finish(id, dbo::MessageStateFailed);
}

// Width checks come first: the payload in bytes, the other fields in characters. The first reason
// found is returned.
std::optional<std::string> MessageStorageService::unstorable(const dbo::Message& m) {
  for (auto refused : {tooLong("payload", "message_received", m.MessageReceived, true),
                       tooLong("topic", "topic", m.Topic, false),
                       tooLong("message type", "message_type", m.MessageType, false),
                       tooLong("fault code", "fault_code", m.FaultCode, false)}) {
    if (refused) return refused;
  }
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"serial", m.Serial}, {"device type", m.Type}, {"topic", m.Topic},
      {"message type", m.MessageType}};
  for (const auto& [what, text] : texts) {
    if (!holdsFourByteCharacter(text)) continue;
    // Asked only then: the connection's character set, utf8 of three bytes unless the
    // operator's connection string chose utf8mb4.
    auto charset = db_.QueryRow("SELECT @@character_set_connection AS c");
    if (!charset) return std::nullopt;  // let the insert tell
    const std::string name = charset->Text("c").value_or("");
    // Only a 3-byte utf8 connection refuses; utf8mb4 or any other name lets the row through. The
    // query runs at most once, on the first text that holds such a character.
    if (name != "utf8" && name != "utf8mb3") return std::nullopt;
    return fmt::format("its {} holds a character outside the connection's 3-byte utf8", what);
  }
  return std::nullopt;
}

bool MessageStorageService::moveWithBytes(std::string_view id, dbo::MessageState state,
                                          std::string_view column, std::string_view bytes) {
  // Oversized bytes return false before any statement runs, so the row keeps its state and old
  // value.
  if (bytes.size() > ColumnWidth(column)) return false;
  // The column name is formatted into the SQL because it cannot be bound; Decrypted and Ready pass
  // fixed names.
  return db_
      .Exec(fmt::format("UPDATE `message` SET `state` = ?, `{}` = ?, `updated_at` = ? WHERE {}",
                        column, Live("`id` = ?")),
            {stateValue(state), base::db::Bytes(bytes), now(), id})
      .has_value();
}

bool MessageStorageService::Decrypted(std::string_view id, std::string_view plaintext) {
  return moveWithBytes(id, dbo::MessageStateDecrypted, "message_received", plaintext);
}

bool MessageStorageService::Ready(std::string_view id, std::string_view quarnMessage) {
  return moveWithBytes(id, dbo::MessageStateReady, "quarn_message", quarnMessage);
}

bool MessageStorageService::Parse(const dbo::Message&) { return false; }

base::Status MessageStorageService::DeleteHandledMessage(base::Duration age) {
  // With an age of one day, a call at noon gives a cut-off of noon the day before.
  const base::TimePoint cutOff = now() - age;
  base::log::Logger().Info("Delete completed messages older than {}",
                           base::FormatDisplay(base::InZone(cutOff, base::Zone::Local())));
  (void)db_.Exec(
      "DELETE FROM `message` WHERE `state` = ? AND `deleted_at` IS NOT NULL AND `deleted_at` <= ?",
      {stateValue(dbo::MessageStateCompleted), cutOff});
  return base::Ok();
}

base::Result<dbo::Message> MessageStorageService::FindById(std::string_view id) {
  auto row = db_.QueryRow(
      fmt::format("SELECT {} FROM `message` WHERE {}", kColumnList, Live("`id` = ?")), {id});
  if (!row) {
    // ErrNoRows maps to the bare ErrorMessageNotFound so that callers can test it with Is; other
    // failures are wrapped.
    if (row.error().Is(base::db::ErrNoRows)) return base::Fail(ErrorMessageNotFound);
    return base::Fail("failed find message", row.error());
  }
  auto message = readMessage(*row);
  if (!message) return base::Fail("failed find message", message.error());
  return message;
}

base::Result<std::vector<dbo::Message>> MessageStorageService::FindReady(int64_t offset,
                                                                         int64_t limit) {
  // A zero or negative limit returns no rows without querying; a negative offset is clamped to 0.
  if (limit <= 0) return std::vector<dbo::Message>{};
  auto rows = db_.Query(fmt::format("SELECT {} FROM `message` WHERE {} ORDER BY `created_at` "
                                    "LIMIT ? OFFSET ?",
                                    kColumnList, Live("`state` = ?")),
                        {stateValue(dbo::MessageStateReady), limit, std::max<int64_t>(offset, 0)});
  if (!rows) return base::Fail("failed find message", rows.error());
  std::vector<dbo::Message> messages;
  messages.reserve(rows->size());
  for (const base::db::Row& row : *rows) {
    auto message = readMessage(row);
    // One unreadable row fails the whole page.
    if (!message) return base::Fail("failed find message", message.error());
    messages.push_back(std::move(*message));
  }
  return messages;
}

base::Result<std::string> MessageStorageService::Received(std::string_view serial,
                                                          std::string_view deviceType,
                                                          std::string_view topic,
                                                          std::string_view messageType,
                                                          std::string_view payload) {
  dbo::Message m = dbo::MessageReceived(serial, deviceType, topic, messageType, payload);
  // The default type is filled in before the checks, so it is measured too.
  if (m.MessageType.empty()) m.MessageType = dbo::kDefaultMessageType;
  if (auto why = unstorable(m)) {
    return base::Fail("failed create", base::Error::Wrap(*why, ErrorUnstorable));
  }
  const base::TimePoint at = now();
  auto inserted = db_.Exec(
      fmt::format("INSERT INTO `message` ({}) VALUES (?, ?, ?, NULL, ?, ?, ?, ?, ?, ?, NULL, ?, NULL)",
                  kColumnList),
      {m.ID, at, at, m.Serial, m.Type, m.MessageType, m.Topic, stateValue(m.State),
       base::db::Bytes(std::move(m.MessageReceived)), m.FaultCode});
  if (!inserted) return base::Fail("failed create", inserted.error());
  return std::move(m.ID);
}

}  // namespace tessard::db
