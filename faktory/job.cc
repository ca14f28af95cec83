#include "faktory/job.h"

#include <array>
#include <chrono>

#include "base/base64.h"
#include "base/json/read.h"
#include "base/json/write.h"

namespace faktory {

Job& Job::SetCustom(const std::string& key, nlohmann::json value) {
  if (!custom.is_object()) custom = nlohmann::json::object();
  custom[key] = std::move(value);
  return *this;
}

Job& Job::SetRetry(std::int64_t retry_count) {
  retry = retry_count;
  return *this;
}

std::string Job::ToJson() const { return base::json::Write(*this); }

base::Result<std::string> NewJid(const base::RandomBytesSource& random) {
  std::array<std::uint8_t, 12> bytes{};
  if (auto st = random(bytes); !st) return base::Fail("failed make jid", st.error());
  std::string jid = base::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  for (char& c : jid) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return jid;
}

base::Result<Job> NewJob(std::string jobtype, nlohmann::json args,
                         const base::RandomBytesSource& random, base::TimePoint now) {
  auto jid = NewJid(random);
  if (!jid) return base::Fail(jid.error());
  Job job;
  job.jid = std::move(*jid);
  job.jobtype = std::move(jobtype);
  job.args = std::move(args);
  job.retry = kDefaultRetry;
  job.created_at = base::FormatRFC3339Nano(base::InZone(now));
  return job;
}

base::Result<Job> NewJob(std::string jobtype, nlohmann::json args) {
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return NewJob(std::move(jobtype), std::move(args), base::CryptoRandomBytes, now);
}

FetchedJob ReadFetchedJob(std::string_view text) {
  auto invalid = [](std::string_view why) {
    return base::Fail(base::Errorf("invalid job payload: {}", why));
  };
  FetchedJob out{.jid = {}, .job = base::Fail(base::Error("invalid job payload"))};
  auto value = base::json::Parse(text);
  if (!value) {
    out.job = base::Fail("invalid job payload", value.error());
    return out;
  }
  if (!value->is_object()) {
    out.job = invalid("not a JSON object");
    return out;
  }
  const auto jid = value->find("jid");
  if (jid == value->end() || !jid->is_string() || jid->get_ref<const std::string&>().empty()) {
    out.job = invalid("no text jid");
    return out;
  }
  out.jid = jid->get<std::string>();
  const auto jobtype = value->find("jobtype");
  if (jobtype == value->end() || !jobtype->is_string()) {
    out.job = invalid("no text jobtype");
    return out;
  }
  const auto args = value->find("args");
  if (args == value->end() || !args->is_array()) {
    out.job = invalid("args is not an array");
    return out;
  }
  auto job = base::json::Read<Job>(*value);
  if (!job) {
    out.job = base::Fail("invalid job payload", job.error());
    return out;
  }
  out.job = std::move(*job);
  return out;
}

}  // namespace faktory
