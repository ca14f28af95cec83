#include "tessard/worker/decryptor/decryptor_worker.h"

#include <openssl/crypto.h>

#include <cstdio>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/log.h"
#include "tessard/crypt/aes_cipher.h"
#include "tessard/worker/common/push_job.h"

namespace tessard::worker {
namespace {

constexpr int64_t kNextJobRetries = 3;

// Holds a secret and wipes it when it goes.
struct Wiped {
  std::string bytes;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Standard output, whole lines, as the operators read them beside the worker's own lines.
void printLine(std::string_view label, std::string_view text) {
  fmt::print("{} {}\n", label, text);
  std::fflush(stdout);
}

// The live row, marked decrypting: the device's key from the platform, the payload
// decrypted and stored, and the next job pushed.
base::Status decryptMessage(const FaktoryWorkerService& services, faktory::JobContext& ctx,
                            const std::string& id, const dbo::Message& row) {
  db::IMessageStorage& store = services.messageService;
  auto secret = services.quarnService.GetDeviceSecret(row.Serial);
  if (!secret) return base::Fail("failed retrieve key", secret.error());
  Wiped keyText{std::move(secret->Key)};
  auto decodedKey = base::Base64Decode(keyText.bytes);
  if (!decodedKey) return base::Fail("failed base decode key", decodedKey.error());
  Wiped key{std::move(*decodedKey)};

  printLine("Base64 message", row.MessageReceived);
  auto data = base::Base64Decode(row.MessageReceived);
  if (!data) {
    base::log::Logger().Error("Failed to decode message from Base64. [{}]", data.error());
    return base::Fail("failed base decode key", data.error());
  }
  auto cipher = crypt::NewAESCipher(key.bytes);
  if (!cipher) return base::Fail(cipher.error());
  auto plain = cipher->Decrypt(*data);
  if (!plain) return base::Fail(plain.error());
  printLine("Decoded", *plain);

  (void)store.Decrypted(id, *plain);
  const JobMeta meta{.JobId = id, .Serial = row.Serial, .Type = row.Type};
  const std::string_view next = row.MessageType == kVersionMessageType ? kVersionJob : kParseJob;
  auto pushed = ctx.withConnection([&](faktory::Client& c) {
    return pushJob(c, next, meta.JobId, meta.Serial, meta.Type, kNextJobRetries);
  });
  if (pushed) {
    // Only from 5: the next job may already have stored a later state.
    (void)store.ChangeStateFrom(id, dbo::MessageStateDecrypted, dbo::MessageStateParsing);
    base::log::Logger().Debug("JSON payload found");
  }
  return base::Ok();
}

}  // namespace

base::Status DecryptorWorker::Consume(faktory::JobContext& ctx, const nlohmann::json& args) const {
  return runMessageJob(ctx, args, services.messageService, dbo::MessageStateDecrypting,
                       [&](const std::string& id, const dbo::Message& row) {
                         return decryptMessage(services, ctx, id, row);
                       });
}

}  // namespace tessard::worker
