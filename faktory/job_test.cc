#include "faktory/job.h"

#include <gtest/gtest.h>

#include <set>

namespace faktory {
namespace {

base::Status fixedBytes(std::span<std::uint8_t> out) {
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0xf8 + i);
  return base::Ok();
}

TEST(NewJob, LikeTheReferenceClient) {
  const base::TimePoint now = base::TimePoint(std::chrono::nanoseconds(1781590503204150001));
  auto job = NewJob("ParseNBIoTMessage", nlohmann::json::array({"42"}), fixedBytes, now);
  ASSERT_TRUE(job);
  job->SetCustom("jobId", "42").SetCustom("serial", "12345").SetRetry(3);
  EXPECT_EQ(job->ToJson(),
            R"({"jid":"-Pn6-_z9_v8AAQID","jobtype":"ParseNBIoTMessage","queue":"default",)"
            R"("args":["42"],"custom":{"jobId":"42","serial":"12345"},"retry":3,)"
            R"("created_at":"2026-06-16T06:15:03.204150001Z"})");
}

TEST(NewJob, DefaultsAndRandomJids) {
  std::set<std::string> jids;
  for (int i = 0; i < 100; ++i) {
    auto job = NewJob("T", nlohmann::json::array());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->jid.size(), 16u);
    EXPECT_EQ(job->retry, kDefaultRetry);
    EXPECT_EQ(job->queue, "default");
    jids.insert(job->jid);
  }
  EXPECT_EQ(jids.size(), 100u);
  EXPECT_NE(NewJob("T", {})->ToJson().find(R"("retry":25)"), std::string::npos);
}

TEST(NewJob, FailingRandomSourceIsAnError) {
  auto broken = [](std::span<std::uint8_t>) -> base::Status {
    return base::Fail(base::Error("no entropy"));
  };
  auto job = NewJob("T", {}, broken, base::TimePoint());
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().Text(), "failed make jid: no entropy");
}

TEST(ReadFetchedJob, KeepsArgsCustomAndFailureIgnoresUnknownKeys) {
  auto got = ReadFetchedJob(
      R"({"retry":3,"failure":{"failed_at":"2026-12-16T06:15:03.20415Z","message":"boom",)"
      R"("errtype":"unknown","retry_count":0,"remaining":3,"backtrace":["a"]},)"
      R"("custom":{"serial":"12345"},"jid":"q9R2xLmT0aBc7dEf","queue":"default",)"
      R"("jobtype":"DecryptNBIoTMessage","args":["42",5],"priority":5,"x":{"y":[]}})");
  ASSERT_TRUE(got.job) << got.job.error().Text();
  EXPECT_EQ(got.jid, "q9R2xLmT0aBc7dEf");
  EXPECT_EQ(got.job->jobtype, "DecryptNBIoTMessage");
  EXPECT_EQ(got.job->args, nlohmann::json::parse(R"(["42",5])"));
  EXPECT_EQ(got.job->custom["serial"], "12345");
  EXPECT_EQ(got.job->retry, 3);
  ASSERT_TRUE(got.job->failure);
  EXPECT_EQ(got.job->failure->message, "boom");
  EXPECT_EQ(got.job->failure->remaining, 3);
  EXPECT_EQ(got.job->failure->backtrace, std::vector<std::string>{"a"});
}

TEST(ReadFetchedJob, BadPayloadsKeepAReadableJid) {
  struct Case {
    const char* text;
    const char* jid;
    const char* error;
  } cases[] = {
      {"[1,2]", "", "invalid job payload: not a JSON object"},
      {"{\"jid\":", "", "invalid job payload: "},
      {R"({"jobtype":"T","args":[]})", "", "invalid job payload: no text jid"},
      {R"({"jid":7,"jobtype":"T","args":[]})", "", "invalid job payload: no text jid"},
      {R"({"jid":"abcdefgh","args":[]})", "abcdefgh", "invalid job payload: no text jobtype"},
      {R"({"jid":"abcdefgh","jobtype":"T","args":{}})", "abcdefgh",
       "invalid job payload: args is not an array"},
      {R"({"jid":"abcdefgh","jobtype":"T","args":[],"retry":"x"})", "abcdefgh",
       "invalid job payload: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ReadFetchedJob(c.text);
    EXPECT_EQ(got.jid, c.jid);
    ASSERT_FALSE(got.job);
    EXPECT_EQ(got.job.error().Text().rfind(c.error, 0), 0u) << got.job.error().Text();
  }
}

}  // namespace
}  // namespace faktory
