// The decryption job on MariaDB, the platform peer and the job-server stand-in: the states a
// row passes, the job pushed next, the exact FAIL texts, and no key anywhere.

#include "tessard/worker/decryptor/decryptor_worker.h"

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "tessard/crypt/aes_cipher.h"
#include "tessard/db/message_storage_stub_for_test.h"
#include "tessard/worker/common/job_fixture_for_test.h"

namespace tessard::worker {
namespace {

using test_support::IotRoute;
using test_support::PeerResponse;
using test_support::TessardPlatformPeer;

// The device key in the platform's answer, base64-encoded in SetUp; TearDown searches every output
// for it in three spellings.
const std::string kKey = "0123456789abcdef";  // 16 bytes
// The initial counter block that encrypted() puts in front of each payload.
const std::string kCounter = "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff";

// The base64 payload a device sends for `plain` under `key`.
std::string encrypted(const std::string& plain, const std::string& key = kKey) {
  auto cipher = crypt::NewAESCipher(key);
  // Decrypt takes the first 16 bytes as the counter; CTR applies the same keystream XOR both ways,
  // so decrypting counter plus plaintext yields the ciphertext, and the counter is put back in
  // front as a device sends it.
  return base::Base64Encode(kCounter + cipher->Decrypt(kCounter + plain).value());
}

// Lowercase hex, two digits per byte, so TearDown also catches the key printed as hex.
std::string hexOf(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

class TessardDecrypt : public testing::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    // Stops if the base fixture failed, so a broken setup goes no further.
    if (HasFatalFailure()) return;
    // Every test starts with the platform answering the right key; a case may replace it.
    answerKey(base::Base64Encode(kKey));
  }
  void TearDown() override {
    // Neither the key nor its bytes anywhere a person or the job server sees.
    const std::string seen = log_.AllText() + stdout_ + failures_;
    // The logs, the captured standard output and every failure text together must not contain the
    // key raw, as base64 or as hex.
    for (const std::string& secret : {kKey, base::Base64Encode(kKey), hexOf(kKey)}) {
      EXPECT_EQ(seen.find(secret), std::string::npos) << "the device key showed";
    }
    JobFixture::TearDown();
  }

  void answerKey(const std::string& key) {
    peer_.AnswerResult(IotRoute::kDeviceSecret, TessardPlatformPeer::Record{{"key", key}});
  }
  // Runs one job, adding its standard output and any error text to what TearDown inspects.
  base::Status decrypt(const nlohmann::json& args, db::IMessageStorage* store = nullptr) {
    DecryptorWorker worker{services(store)};
    ::testing::internal::CaptureStdout();
    auto status = run(worker, args);
    stdout_ += ::testing::internal::GetCapturedStdout();
    if (!status) failures_ += status.error().Text() + "\n";  // what FAIL would carry
    return status;
  }

  std::string stdout_;
  std::string failures_;
};

TEST_F(TessardDecrypt, PlaintextIsStoredAndTheNextJobPushedOverTheJobsConnection) {
  struct Case {
    std::string messageType;
    std::string next;
  } cases[] = {{"", "ParseNBIoTMessage"},
               {"Version", "ParseNBIoTMessage"},
               {"version", "ParseNBIoTVersion"}};
  // The job's connection comes from the worker's pool, dialled before the jobs.
  ASSERT_TRUE(jobPool_->borrow());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageType);
    // The plaintext embeds the message type, so each case stores a different payload.
    const std::string plain = R"({"v":")" + c.messageType + R"("})";
    const std::string payload = encrypted(plain);
    // Each case adds its own row, so the states checked belong to that case alone.
    const std::string id = addRow(3, payload, c.messageType);
    // Shared, so the handler copied into the peer writes where this case reads; -1 means the key
    // was never requested.
    auto stateDuringKeyRequest = std::make_shared<std::atomic<int64_t>>(-1);
    // By value: the handler stays installed after this case.
    peer_.Handle(IotRoute::kDeviceSecret,
                 [this, id, stateDuringKeyRequest](const TessardPlatformPeer::Call&) {
                   *stateDuringKeyRequest = stateOf(id);
                   return PeerResponse{.body = TessardPlatformPeer::Envelope(
                                           {{"key", base::Base64Encode(kKey)}})};
                 });
    // The server's accepted count before the job; the same count afterwards shows the push reused
    // the job's connection.
    const size_t connections = faktory_.accepted();
    ASSERT_TRUE(decrypt({id}));
    // The row had already been moved to 4 when the key was fetched.
    EXPECT_EQ(*stateDuringKeyRequest, 4);
    EXPECT_EQ(stateOf(id), 6);
    EXPECT_EQ(payloadOf(id), plain);
    EXPECT_EQ(faktory_.accepted(), connections) << "pushed over a new connection";
    const auto jobs = faktory_.state().queue("default");
    ASSERT_FALSE(jobs.empty());
    // The queue still holds earlier cases' jobs, so only the last one belongs to this case.
    const auto& job = jobs.back();
    EXPECT_EQ(job.jobtype, c.next);
    EXPECT_EQ(job.args, nlohmann::json::array({id}));
    EXPECT_EQ(job.retry, 3);
    // serial and deviceType carry the row's Serial and Type, as addRow created them.
    EXPECT_EQ(job.custom, (nlohmann::json{{"jobId", id}, {"serial", "dev-1"}, {"deviceType", "sensor"}}));
    EXPECT_NE(stdout_.find("Base64 message " + payload + "\n"), std::string::npos) << stdout_;
    EXPECT_NE(stdout_.find("Decoded " + plain + "\n"), std::string::npos) << stdout_;
  }
  // Exactly 16 bytes: an empty plaintext, stored as empty.
  const std::string id = addRow(3, base::Base64Encode(kCounter));
  // A payload that is only the counter block decrypts to nothing and still reaches state 6.
  ASSERT_TRUE(decrypt({id}));
  EXPECT_EQ(payloadOf(id), "");
  EXPECT_EQ(stateOf(id), 6);
}

TEST_F(TessardDecrypt, FailuresBeforeTheStoreLeaveTheRowDecrypting) {
  struct Case {
    std::string name;
    std::string payload;
    std::optional<std::string> key;  // none: the platform answers 404
    std::string error;
  } cases[] = {
      {"no key", encrypted("{}"), std::nullopt, "failed retrieve key: failed retrieve device key"},
      {"key not base64", encrypted("{}"), "!!",
       "failed base decode key: illegal base64 data at input byte 0"},
      {"payload not base64", "%%%", base::Base64Encode(kKey),
       "failed base decode key: illegal base64 data at input byte 0"},
      {"key of 32 bytes", encrypted("{}"), base::Base64Encode(kKey + kKey),
       "iv length or key length error"},
      {"payload of 10 bytes", base::Base64Encode("0123456789"), base::Base64Encode(kKey),
       "failed decrypt message: payload shorter than 16 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case installs its own platform answer, because the previous one stays in place.
    if (c.key) {
      answerKey(*c.key);
    } else {
      peer_.Answer(IotRoute::kDeviceSecret, PeerResponse{.status = 404});
    }
    const std::string id = addRow(3, c.payload);
    auto status = decrypt({id});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), c.error);
    // Every failure here comes before Decrypted, so the row stays in 4 with its original payload.
    EXPECT_EQ(stateOf(id), 4);
    EXPECT_EQ(payloadOf(id), c.payload);
  }
  // Only the case whose payload is not base64 reaches the message decode, so exactly one such line
  // is logged.
  EXPECT_EQ(log_.WithMessage("Failed to decode message from Base64. [illegal base64 data at input "
                             "byte 0]")
                .size(),
            1u);
  // No case got as far as the push.
  EXPECT_TRUE(faktory_.state().queue("default").empty());
}

TEST_F(TessardDecrypt, RefusedPushEndsTheJobWithTheRowDecrypted) {
  const std::string id = addRow(3, encrypted(R"({"a":1})"));
  // Only the push fails; decryption and storing have already happened.
  faktory_.failNext("PUSH", "ERR refused");
  // The job still succeeds, and the row stays in 5 because ChangeStateFrom runs only after a
  // successful push.
  ASSERT_TRUE(decrypt({id}));
  EXPECT_EQ(stateOf(id), 5);
  EXPECT_EQ(payloadOf(id), R"({"a":1})");
}

// The next job runs before the decryption job's last update and stores its own state.
class NextJobFirst final : public db::testing::MessageStorageStub {
 public:
  // Wraps the real storage and passes every call through, except that ChangeStateFrom first writes
  // `state` to the row.
  NextJobFirst(db::IMessageStorage& real, base::db::Database& db, int64_t state)
      : real_(real), db_(db), state_(state) {}
  bool ChangeState(std::string_view id, dbo::MessageState s) override { return real_.ChangeState(id, s); }
  bool Decrypted(std::string_view id, std::string_view p) override { return real_.Decrypted(id, p); }
  base::Result<dbo::Message> FindById(std::string_view id) override { return real_.FindById(id); }
  bool ChangeStateFrom(std::string_view id, dbo::MessageState from, dbo::MessageState to) override {
    (void)db_.Exec("UPDATE message SET state = ? WHERE id = ?", {state_, id});
    return real_.ChangeStateFrom(id, from, to);
  }

 private:
  db::IMessageStorage& real_;
  base::db::Database& db_;
  int64_t state_;
};

TEST_F(TessardDecrypt, LaterStateOfTheNextJobIsKept) {
  // Two states other than 5; each must survive the decryption job's last update.
  for (int64_t later : {8, 0}) {
    SCOPED_TRACE(later);
    const std::string id = addRow(3, encrypted("{}"));
    NextJobFirst store(*store_, *db_, later);
    ASSERT_TRUE(decrypt({id}, &store));
    EXPECT_EQ(stateOf(id), later);
  }
}

class TessardJobs : public testing::JobFixture {};

TEST_F(TessardJobs, PrologueRefusesArgumentsThatAreNotAMessageId) {
  const DecryptorWorker decryptor{services()};
  // An empty list, a number, null and a nested list: none has a string as its first argument.
  for (const nlohmann::json& args : {nlohmann::json::array(), nlohmann::json::array({5}),
                                     nlohmann::json::array({nullptr}),
                                     nlohmann::json::array({nlohmann::json::array({"x"})})}) {
    SCOPED_TRACE(args.dump());
    log_.Clear();
    auto status = run(decryptor, args);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), "argument jobId expected type string");
    // The prologue still logs its debug line, ending in an empty job id because none was read.
    bool debugLine = false;
    for (const auto& r : log_.Records()) {
      debugLine = debugLine || (r["level"] == "debug" &&
                                r["message"].get<std::string>().starts_with("Faktory ID jid-") &&
                                r["message"].get<std::string>().ends_with(", job id "));
    }
    EXPECT_TRUE(debugLine);
  }
}

TEST_F(TessardJobs, HandledMessageEndsTheJobAndAFailingDatabaseFailsIt) {
  const std::string id = addRow(3, encrypted("{}"));
  // Once marked completed, the row is no longer found, so the job ends without error after logging
  // both lines below.
  ASSERT_TRUE(store_->Completed(id));
  const DecryptorWorker decryptor{services()};
  ASSERT_TRUE(run(decryptor, {id}));
  EXPECT_EQ(log_.WithMessage("Message was nil, already handled for job [" + id + "]").size(), 1u);
  EXPECT_EQ(log_.WithMessage("Could not find a message for " + id +
                             ". failed find message: record not found")
                .size(),
            1u);

  // A storage whose lookup fails with a connection error rather than with record not found.
  class DownStore final : public db::testing::MessageStorageStub {
   public:
    base::Result<dbo::Message> FindById(std::string_view) override {
      return base::Fail(base::Error("failed find message: Can't connect to server on '127.0.0.1'"));
    }
  } down;
  const DecryptorWorker onDown{services(&down)};
  auto status = run(onDown, {id});
  // Unlike a missing row, this error fails the job instead of ending it as handled.
  ASSERT_FALSE(status) << "a message whose job runs while the database is down is not dropped";
  EXPECT_TRUE(status.error().Text().starts_with("failed find message")) << status.error().Text();
}

}  // namespace
}  // namespace tessard::worker
