#pragma once

// What the intake and the jobs share about the job server: the three message jobs, how a
// payload picks between them, and the push of one job for a message row.
//
// Plain functions; pushJob uses the connection it is given (one thread at a time).

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "faktory/client.h"

namespace tessard::worker {

inline constexpr std::string_view kDecryptJob = "DecryptNBIoTMessage";
inline constexpr std::string_view kParseJob = "ParseNBIoTMessage";
inline constexpr std::string_view kVersionJob = "ParseNBIoTVersion";
// The message type whose JSON payloads are version reports.
inline constexpr std::string_view kVersionMessageType = "version";

// Whether the whole payload reads as one JSON object, or as the literal null (surrounding
// white space allowed). Arrays, strings, numbers, broken JSON and trailing bytes do not count.
// The reading is base/json's, as for every peer's JSON: ill-formed UTF-8 inside a string is
// read as U+FFFD.
[[nodiscard]] bool isJsonObjectPayload(std::string_view payload);
// The payload so read, for the parse job, which must agree with the intake's choice; an
// error says why it is not one.
[[nodiscard]] base::Result<base::json::Value> readJsonObjectPayload(std::string_view payload);

// The first job of a stored message: decryption unless the payload is a JSON object, then the
// version job for the message type "version" exactly, else the parse job.
[[nodiscard]] std::string_view firstJobType(std::string_view payload, std::string_view messageType);

// One job of `jobType` on the queue "default" with the argument list [messageId], the custom
// fields "jobId", "serial" and "deviceType" (texts) and `retry` retries, pushed over
// `connection`. The error is the push's (or the job's making).
[[nodiscard]] base::Status pushJob(faktory::Client& connection, std::string_view jobType,
                                   std::string_view messageId, std::string_view serial,
                                   std::string_view deviceType, int64_t retry);

}  // namespace tessard::worker
