#pragma once

// IMessageStorage over the process's one database handle (database_handle.h).
//
//   MessageStorageService store(*createDatabaseHandle(uri, engine), base::SystemClock());
//   auto id = store.Received(serial, deviceType, topic, messageType, payload);
//
// Times come from the clock, never from the server's NOW(), whose zone is the server's: every
// stored time is the host's local wall-clock time (the handle's loc=Local), created_at and
// updated_at with milliseconds, completed_at to the whole second. Values are always bound
// parameters (ids reach the store from job arguments, that is from anyone who can push a
// job), and bytes are bound and read as bytes, so a payload comes back as it went in.
//
// Thread-safety: every call may be made from any thread at once; copies share the pool. The
// clock must outlive the service.

#include <optional>
#include <string>

#include "base/clock.h"
#include "base/db/database.h"
#include "tessard/db/message_storage.h"

namespace tessard::db {

class MessageStorageService final : public IMessageStorage {
 public:
  MessageStorageService(base::db::Database db, const base::Clock& clock)
      : db_(std::move(db)), clock_(clock) {}

  [[nodiscard]] bool ChangeState(std::string_view id, dbo::MessageState state) override;
  [[nodiscard]] bool Completed(std::string_view id) override;
  [[nodiscard]] bool Decrypted(std::string_view id, std::string_view plaintext) override;
  [[nodiscard]] base::Status DeleteHandledMessage(base::Duration age) override;
  [[nodiscard]] bool Failed(std::string_view id) override;
  [[nodiscard]] base::Result<dbo::Message> FindById(std::string_view id) override;
  [[nodiscard]] base::Result<std::vector<dbo::Message>> FindReady(int64_t offset,
                                                                  int64_t limit) override;
  [[nodiscard]] bool Parse(const dbo::Message& message) override;
  [[nodiscard]] bool Ready(std::string_view id, std::string_view quarnMessage) override;
  [[nodiscard]] base::Result<std::string> Received(std::string_view serial,
                                                   std::string_view deviceType,
                                                   std::string_view topic,
                                                   std::string_view messageType,
                                                   std::string_view payload) override;
  [[nodiscard]] bool ChangeStateFrom(std::string_view id, dbo::MessageState from,
                                     dbo::MessageState to) override;

 private:
  // The present as DATETIME(3) keeps it.
  [[nodiscard]] base::TimePoint now() const;
  // Why the row of `m` can never be stored, if so.
  [[nodiscard]] std::optional<std::string> unstorable(const dbo::Message& m);
  // Decrypted and Ready: `state`, and `bytes` into the byte column `column` (one of the
  // table's own names) unless they are longer than it holds.
  [[nodiscard]] bool moveWithBytes(std::string_view id, dbo::MessageState state,
                                   std::string_view column, std::string_view bytes);
  // Completed and Failed: `state` and completed_at, then the soft delete.
  [[nodiscard]] bool finish(std::string_view id, dbo::MessageState state);

  base::db::Database db_;
  const base::Clock& clock_;
};

}  // namespace tessard::db
