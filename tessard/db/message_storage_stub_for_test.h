#pragma once

// MessageStorageStub: an IMessageStorage that does nothing and fails every operation (false,
// or the error "not expected in this test"), for unit tests that override the few operations
// the component under test calls. Tests only.

#include <string>
#include <string_view>
#include <vector>

#include "tessard/db/message_storage.h"

namespace tessard::db::testing {

inline const base::Error ErrorNotExpected("not expected in this test");

class MessageStorageStub : public IMessageStorage {
 public:
  bool ChangeState(std::string_view, dbo::MessageState) override { return false; }
  bool Completed(std::string_view) override { return false; }
  bool Decrypted(std::string_view, std::string_view) override { return false; }
  base::Status DeleteHandledMessage(base::Duration) override { return base::Fail(ErrorNotExpected); }
  bool Failed(std::string_view) override { return false; }
  base::Result<dbo::Message> FindById(std::string_view) override {
    return base::Fail(ErrorNotExpected);
  }
  base::Result<std::vector<dbo::Message>> FindReady(int64_t, int64_t) override {
    return base::Fail(ErrorNotExpected);
  }
  bool Parse(const dbo::Message&) override { return false; }
  bool Ready(std::string_view, std::string_view) override { return false; }
  base::Result<std::string> Received(std::string_view, std::string_view, std::string_view,
                                     std::string_view, std::string_view) override {
    return base::Fail(ErrorNotExpected);
  }
  bool ChangeStateFrom(std::string_view, dbo::MessageState, dbo::MessageState) override {
    return false;
  }
};

}  // namespace tessard::db::testing
