#pragma once

// Recording stand-ins of vellord's two outward services for tests of the code that calls
// them (scripts, handlers): each keeps the JSON of every workflow it was given, and can be
// told to fail or to throw. Thread-safe, as the real services are.

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "vellord/quarn/alarm_service.h"
#include "vellord/quarn/notification_service.h"

namespace vellord::quarn {

// What a fake does with the next call: take it, refuse it with an error, or throw.
struct FakeAnswer {
  std::optional<base::Error> fail;
  bool throws = false;

  [[nodiscard]] static FakeAnswer Refuse(base::Error e) { return {std::move(e), false}; }
  [[nodiscard]] static FakeAnswer Throw() { return {std::nullopt, true}; }
};

class RecordingAlarmService final : public IAlarmService {
 public:
  // The posted workflows, as JSON, in order.
  [[nodiscard]] std::vector<std::string> Posts() const {
    std::lock_guard lock(mu_);
    return posts_;
  }
  // Every Create from now on answers `answer` (a refused or thrown post is not recorded).
  void AnswerCreate(FakeAnswer answer) {
    std::lock_guard lock(mu_);
    create_ = std::move(answer);
  }
  // Create answers as told for the calls after the first `n` (which succeed).
  void AnswerCreateAfter(size_t n, FakeAnswer answer) {
    std::lock_guard lock(mu_);
    create_ = std::move(answer);
    goodCreates_ = n;
  }
  void AnswerLockInUse(base::Result<bool> answer) {
    std::lock_guard lock(mu_);
    lockInUse_ = std::move(answer);
  }
  // The (lock id, time) of every CheckLockInUse, in order.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> LockChecks() const {
    std::lock_guard lock(mu_);
    return lockChecks_;
  }

  base::Result<bool> CheckLockInUse(const std::string& lockId, const WorkflowTime& time) override {
    std::lock_guard lock(mu_);
    lockChecks_.emplace_back(lockId, time.RFC3339());
    return lockInUse_;
  }

  base::Status Create(const Workflow& workflow) override {
    std::lock_guard lock(mu_);
    if (goodCreates_ > 0) {
      --goodCreates_;
    } else if (create_.throws) {
      throw std::runtime_error("fake alarm service threw");
    } else if (create_.fail) {
      return base::Fail(*create_.fail);
    }
    posts_.push_back(WriteWorkflow(workflow));
    return base::Ok();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> posts_;
  FakeAnswer create_;
  size_t goodCreates_ = 0;
  base::Result<bool> lockInUse_ = false;
  std::vector<std::pair<std::string, std::string>> lockChecks_;
};

class RecordingNotificationService final : public INotificationService {
 public:
  struct Publication {
    std::string routingKey;
    std::string body;  // the workflow's JSON
  };
  [[nodiscard]] std::vector<Publication> Published() const {
    std::lock_guard lock(mu_);
    return published_;
  }
  void AnswerNotify(FakeAnswer answer) {
    std::lock_guard lock(mu_);
    notify_ = std::move(answer);
  }

  base::Status Notify(const std::string& routingKey, const Workflow& workflow) override {
    std::lock_guard lock(mu_);
    if (notify_.throws) throw std::runtime_error("fake notification service threw");
    if (notify_.fail) return base::Fail(*notify_.fail);
    published_.push_back({routingKey, WriteWorkflow(workflow)});
    return base::Ok();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Publication> published_;
  FakeAnswer notify_;
};

}  // namespace vellord::quarn
