#pragma once

// DecryptorWorker: the job "DecryptNBIoTMessage" for a stored uplink whose payload is not a
// JSON object. It moves the row to state 4, fetches the device's key from the platform,
// decrypts the payload (base64 of the initial counter block and the AES-128-CTR ciphertext),
// stores the plaintext (state 5), pushes the version or parse job over the job's own
// connection and, only while the row is still in state 5, moves it to 6.
//
// Failures before the plaintext is stored fail the job and leave the row in state 4 with its
// payload; from then on the job always ends without error (a failed push leaves state 5).
// Error texts are the job server's FAIL messages:
//   "failed retrieve key: <cause>"        the platform gave no key
//   "failed base decode key: <cause>"     the key or the payload is not base64
//   "iv length or key length error"       the key is not 16 bytes
// The key is a secret: it is fetched for every job, wiped after use, and never logged,
// printed or put into an error text.
//
// Standard output gets "Base64 message <payload>" and "Decoded <plaintext>", one line each.
//
// Thread-safety: one record serves every job thread at once; it keeps no state.

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "faktory/job_context.h"
#include "tessard/worker/common/faktory_worker_service.h"

namespace tessard::worker {

// What the follow-up push carries from the row.
struct JobMeta {
  std::string JobId;
  std::string Serial;
  std::string Type;
};

struct DecryptorWorker {
  FaktoryWorkerService services;

  [[nodiscard]] base::Status Consume(faktory::JobContext& ctx, const nlohmann::json& args) const;
};

}  // namespace tessard::worker
