/*
 * Builds the platform's two requests and sends both through one private exchange step, which adds
 * the headers, sends, and reads the answer's envelope. Create and CheckLockInUse each join a path
 * onto URL, make a request, hand it to exchange and pass its error up unchanged. Each failure is
 * logged under "quarn-alarm" before it is wrapped. The two loggers are function-local statics,
 * built once on first use.
 */
#include "vellord/quarn/alarm_service.h"

#include <utility>

#include "base/http/basic_credential.h"
#include "base/http/form.h"
#include "base/http/url.h"
#include "base/json/read.h"
#include "base/log.h"

namespace vellord::quarn {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAlarmPath = "/quarnservice/iot/handle/alarm";
constexpr std::string_view kLockInUsePath = "/quarnservice/iot/check/lock/in/use";

// One shared error value, so every call that gets a null result fails with the same error.
const base::Error ErrorNoResult("lock check answer has no result");

const base::log::Logger& httpLog() {
  static const base::log::Logger logger = base::log::Module("http");
  return logger;
}

const base::log::Logger& alarmLog() {
  static const base::log::Logger logger = base::log::Module("quarn-alarm");
  return logger;
}

}  // namespace

base::http::ClientOptions AlarmServiceClientOptions() {
  // std::size_t{16} << 20 is 16 × 1,048,576 = 16,777,216 bytes, with the shift done in size_t.
  return base::http::ClientOptions{.timeout = 60s, .connect_timeout = 10s,
                                   .max_body = std::size_t{16} << 20};
}

// authorization_ is built from the members Username and Password, not from the moved-from
// parameters, which works only because those members are declared before it.
QuarnAlarmService::QuarnAlarmService(std::string url, std::string username, std::string password,
                                     base::http::ClientOptions options)
    : URL(std::move(url)),
      Username(std::move(username)),
      Password(std::move(password)),
      authorization_(base::http::BasicCredential(Username, Password)),
      client_(std::move(options)) {}

base::Result<GenericResultStruct> QuarnAlarmService::exchange(base::http::Request request,
                                                              std::string_view failedSend) {
  request.headers.Add("Authorization", authorization_);
  request.headers.Add("Content-Type", "application/json");
  request.headers.Add("Accept", "application/json");
  request.headers.Add("Cache-Control", "no-cache");
  // `failedSend` is only the log text; the returned error always reads "could not perform alarm
  // request".
  auto answer = client_.Send(request);
  if (!answer) {
    alarmLog().Error("{} [{}]", failedSend, answer.error());
    return base::Fail("could not perform alarm request", answer.error());
  }
  // A body longer than the client's max_body fails here even if the kept part would parse; the
  // size logged is the number of bytes kept.
  if (answer->body_cut_short) {
    const base::Error cut = base::Errorf("answer body cut short after {} bytes",
                                         answer->body.size());
    alarmLog().Error("Could not read response from Quarn. [{}]", cut);
    return base::Fail("could not parse body response", cut);
  }
  auto envelope = base::json::Read<GenericResultStruct>(answer->body);
  if (!envelope) {
    alarmLog().Error("Could not unmarshal Quarn generic result frame. [{}]", envelope.error());
    return base::Fail("could not parse unmarshal body response", envelope.error());
  }
  // The envelope is returned whatever its values are; each caller decides what they mean.
  return envelope;
}

base::Status QuarnAlarmService::Create(const Workflow& workflow) {
  // The writer cannot fail: every text it meets is written, bad UTF-8 as U+FFFD.
  std::string body = WriteWorkflow(workflow);
  const std::string target = URL + std::string(kAlarmPath);
  // Only the request body and the redacted URL are logged, at debug level, before the send.
  httpLog().Debug("Post [{}] @ {}", body, base::http::RedactURL(target));
  auto request = base::http::NewRequest("POST", target, std::move(body));
  if (!request) return base::Fail("could not create request", request.error());
  auto envelope = exchange(std::move(*request), "Could not create alarm on Quarn.");
  if (!envelope) return base::Fail(envelope.error());
  return base::Ok();
}

base::Result<bool> QuarnAlarmService::CheckLockInUse(const std::string& lockId,
                                                     const WorkflowTime& time) {
  // Both values are form-escaped, so a time such as "…+01:00" sends "%2B01:00" and is not read
  // back as a space, and an "&" in a lock id cannot start a new parameter.
  const std::string target = URL + std::string(kLockInUsePath) +
                             "?accessPointId=" + base::http::FormEscape(lockId) +
                             "&triggeredOn=" + base::http::FormEscape(time.RFC3339());
  auto request = base::http::NewRequest("GET", target);
  if (!request) return base::Fail("could not create request", request.error());
  auto envelope = exchange(std::move(*request), "Could not check lock in use on Quarn.");
  if (!envelope) return base::Fail(envelope.error());
  if (envelope->Result.is_null()) return base::Fail(ErrorNoResult);
  // A boolean result gives its own value; any other kind, such as the string "true" or the number
  // 1, gives false.
  return envelope->Result.is_boolean() && envelope->Result.get<bool>();
}

std::unique_ptr<QuarnAlarmService> CreateQuarnService(std::string url, std::string username,
                                                      std::string password) {
  return std::make_unique<QuarnAlarmService>(std::move(url), std::move(username),
                                             std::move(password));
}

}  // namespace vellord::quarn
