#pragma once

// MessageStorageStub: an IMessageStorage that does nothing and fails every operation (false,
// or the error "not expected in this test"), for unit tests that override the few operations
// the component under test calls. MessageStorageDecorator hands every operation to a real
// store, for tests that change one of them (a store that fails for a while, a job of another
// process that runs in between). Tests only.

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

class MessageStorageDecorator : public IMessageStorage {
 public:
  explicit MessageStorageDecorator(IMessageStorage& real) : real_(real) {}
  bool ChangeState(std::string_view id, dbo::MessageState s) override {
    return real_.ChangeState(id, s);
  }
  bool Completed(std::string_view id) override { return real_.Completed(id); }
  bool Decrypted(std::string_view id, std::string_view p) override {
    return real_.Decrypted(id, p);
  }
  base::Status DeleteHandledMessage(base::Duration age) override {
    return real_.DeleteHandledMessage(age);
  }
  bool Failed(std::string_view id) override { return real_.Failed(id); }
  base::Result<dbo::Message> FindById(std::string_view id) override { return real_.FindById(id); }
  base::Result<std::vector<dbo::Message>> FindReady(int64_t offset, int64_t limit) override {
    return real_.FindReady(offset, limit);
  }
  bool Parse(const dbo::Message& m) override { return real_.Parse(m); }
  bool Ready(std::string_view id, std::string_view q) override { return real_.Ready(id, q); }
  base::Result<std::string> Received(std::string_view serial, std::string_view type,
                                     std::string_view topic, std::string_view messageType,
                                     std::string_view payload) override {
    return real_.Received(serial, type, topic, messageType, payload);
  }
  bool ChangeStateFrom(std::string_view id, dbo::MessageState from,
                       dbo::MessageState to) override {
    return real_.ChangeStateFrom(id, from, to);
  }

 private:
  IMessageStorage& real_;
};

}  // namespace tessard::db::testing
