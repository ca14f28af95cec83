#pragma once

// A job as the job server stores it. `NewJob` makes a fresh one the way the reference
// client does; `ReadFetchedJob` reads what FETCH handed out.
//
//   auto job = faktory::NewJob("ParseNBIoTMessage", nlohmann::json::array({id}));
//   if (!job) return base::Fail("failed build job", job.error());
//   job->SetCustom("serial", serial).SetRetry(3);
//
// A Job is a plain value; nothing in it is shared.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "base/time_text.h"
#include "base/uuid.h"

namespace faktory {

inline constexpr std::int64_t kDefaultRetry = 25;
inline constexpr std::string_view kDefaultQueue = "default";

// The server's record of a job's last failure.
struct Failure {
  std::int64_t retry_count = 0;  // 0 after the first failure
  std::int64_t remaining = 0;    // retries left
  std::string failed_at{};       // the first failure
  std::string next_at{};         // empty when the job will not run again
  std::string message{};
  std::string errtype{};
  std::vector<std::string> backtrace{};

  static constexpr auto kJson = base::json::Members(
      base::json::Member("retry_count", &Failure::retry_count),
      base::json::Member("remaining", &Failure::remaining),
      base::json::Member("failed_at", &Failure::failed_at, base::json::kOmitEmpty),
      base::json::Member("next_at", &Failure::next_at, base::json::kOmitEmpty),
      base::json::Member("message", &Failure::message, base::json::kOmitEmpty),
      base::json::Member("errtype", &Failure::errtype, base::json::kOmitEmpty),
      base::json::Member("backtrace", &Failure::backtrace, base::json::kOmitEmpty));
};

struct Job {
  std::string jid{};
  std::string jobtype{};
  std::string queue = std::string(kDefaultQueue);
  nlohmann::json args = nlohmann::json::array();
  nlohmann::json custom{};              // an object, or null for none
  std::optional<std::int64_t> retry{};  // nullopt: the server's default (25)
  std::optional<std::int64_t> reserve_for{};
  std::string at{};            // RFC 3339; empty: now
  std::int64_t backtrace = 0;  // how many backtrace lines the worker should send
  std::string created_at{};
  std::string enqueued_at{};
  std::optional<Failure> failure{};

  // custom[key] = value; makes `custom` an object first.
  Job& SetCustom(const std::string& key, nlohmann::json value);
  Job& SetRetry(std::int64_t retry_count);

  // The one-line JSON that PUSH carries.
  [[nodiscard]] std::string ToJson() const;

  static constexpr auto kJson = base::json::Members(
      base::json::Member("jid", &Job::jid), base::json::Member("jobtype", &Job::jobtype),
      base::json::Member("queue", &Job::queue, base::json::kOmitEmpty),
      base::json::Member("args", &Job::args),
      base::json::Member("custom", &Job::custom, base::json::kOmitEmpty),
      base::json::Member("retry", &Job::retry, base::json::kOmitEmpty),
      base::json::Member("reserve_for", &Job::reserve_for, base::json::kOmitEmpty),
      base::json::Member("at", &Job::at, base::json::kOmitEmpty),
      base::json::Member("backtrace", &Job::backtrace, base::json::kOmitEmpty),
      base::json::Member("created_at", &Job::created_at, base::json::kOmitEmpty),
      base::json::Member("enqueued_at", &Job::enqueued_at, base::json::kOmitEmpty),
      base::json::Member("failure", &Job::failure, base::json::kOmitEmpty));
};

// A fresh job: a random jid of 16 characters (12 bytes from `random`, URL-safe base64),
// queue "default", retry 25 written explicitly, `created_at` = `now` in UTC with
// nanoseconds. Fails only when `random` does.
[[nodiscard]] base::Result<Job> NewJob(std::string jobtype, nlohmann::json args,
                                       const base::RandomBytesSource& random, base::TimePoint now);
// As above with the cryptographic source and the system clock.
[[nodiscard]] base::Result<Job> NewJob(std::string jobtype, nlohmann::json args);

// A FETCH payload. `job` is an error "invalid job payload: <why>" unless the text is a JSON
// object with a text `jid` and `jobtype`, an array `args` and fields of the right types;
// `jid` holds the jid whenever the payload has a readable one, so that even a bad job can be
// reported. Unknown keys are ignored.
struct FetchedJob {
  std::string jid{};
  base::Result<Job> job{};
};
[[nodiscard]] FetchedJob ReadFetchedJob(std::string_view text);

// A new random jid, as NewJob makes them.
[[nodiscard]] base::Result<std::string> NewJid(
    const base::RandomBytesSource& random = base::CryptoRandomBytes);

}  // namespace faktory
