/*
 * Decides which of three jobs a stored message starts with and pushes one job per message to the
 * job server. readJsonObjectPayload is the one JSON reading behind both isJsonObjectPayload, and
 * so firstJobType, and the parse job, so the two cannot disagree about a payload.
 */
#include "tessard/worker/common/push_job.h"

#include <nlohmann/json.hpp>

#include "base/json/read.h"
#include "faktory/job.h"

namespace tessard::worker {

base::Result<base::json::Value> readJsonObjectPayload(std::string_view payload) {
  auto parsed = base::json::Parse(payload);
  if (!parsed) return base::Fail(parsed.error());
  // Null passes as well as an object, so " null " with the message type "version" still picks the
  // version job.
  if (!parsed->is_object() && !parsed->is_null()) {
    return base::Fail(
        base::Errorf("json: cannot unmarshal {} into an object", parsed->type_name()));
  }
  return parsed;
}

bool isJsonObjectPayload(std::string_view payload) {
  return readJsonObjectPayload(payload).has_value();
}

std::string_view firstJobType(std::string_view payload, std::string_view messageType) {
  // A payload that is not an object goes to decryption whatever its message type is.
  if (!isJsonObjectPayload(payload)) return kDecryptJob;
  return messageType == kVersionMessageType ? kVersionJob : kParseJob;
}

base::Status pushJob(faktory::Client& connection, std::string_view jobType,
                     std::string_view messageId, std::string_view serial,
                     std::string_view deviceType, int64_t retry) {
  auto job = faktory::NewJob(std::string(jobType), nlohmann::json::array({std::string(messageId)}));
  if (!job) return base::Fail(job.error());
  job->SetCustom("jobId", std::string(messageId))
      .SetCustom("serial", std::string(serial))
      .SetCustom("deviceType", std::string(deviceType))
      .SetRetry(retry);
  return connection.push(*job);
}

}  // namespace tessard::worker
