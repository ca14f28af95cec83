#pragma once

// The platform's REST service as vellord uses it: the post of a finished alarm workflow
// ("/quarnservice/iot/handle/alarm") and the question whether a lock was in use at a time
// ("/quarnservice/iot/check/lock/in/use").
//
//   auto alarms = CreateQuarnService(config.QuarnServiceUrl, config.QuarnServiceUsername,
//                                    config.QuarnServicePassword);
//   if (auto s = alarms->Create(workflow); !s) ...        // "could not perform alarm request: ..."
//   auto inUse = alarms->CheckLockInUse("L-1", workflow.TriggeredOn);
//
// Every request carries Basic authorization, "Content-Type: application/json", "Accept:
// application/json" and "Cache-Control: no-cache". An answer succeeds when its body reads as
// the platform's envelope (a JSON object with members of the right types, or null); the
// HTTP status and the envelope's values decide nothing. Nothing is retried.
//
// Each exchange is bounded (10 s to connect, 60 s in all) and an answer body by 16 MiB, so a
// platform that never answers cannot hold a queue's worker for ever. The password, the
// Authorization header and a URL's password never reach a record.
//
// Thread safety: the services hold fixed settings only; call them from any number of threads
// at once. Their HTTP client keeps a connection per handle and lends each handle to one
// thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/http/client.h"
#include "base/json/platform_envelope.h"
#include "vellord/quarn/workflow.h"

namespace vellord::quarn {

// The envelope of the platform's answers, as vellord reads it.
struct GenericResultStruct : base::json::PlatformResult {};

class IAlarmService {
 public:
  virtual ~IAlarmService() = default;
  // Whether the lock (the platform's access point id) was in use at `time`. An answer
  // without a "result", or with a null one, is false with an error; a "result" that is not
  // a boolean is false without one.
  [[nodiscard]] virtual base::Result<bool> CheckLockInUse(const std::string& lockId,
                                                          const WorkflowTime& time) = 0;
  // Posts the workflow as the platform's alarm.
  [[nodiscard]] virtual base::Status Create(const Workflow& workflow) = 0;
};

// The bounds of one exchange with the platform.
[[nodiscard]] base::http::ClientOptions AlarmServiceClientOptions();

class QuarnAlarmService final : public IAlarmService {
 public:
  QuarnAlarmService(std::string url, std::string username, std::string password,
                    base::http::ClientOptions options = AlarmServiceClientOptions());

  [[nodiscard]] base::Result<bool> CheckLockInUse(const std::string& lockId,
                                                  const WorkflowTime& time) override;
  [[nodiscard]] base::Status Create(const Workflow& workflow) override;

  const std::string URL;  // joined with the paths as it is: a final "/" gives "//"
  const std::string Username;
  const std::string Password;

 private:
  // Sends `request` with the four headers and reads the envelope of its answer.
  [[nodiscard]] base::Result<GenericResultStruct> exchange(base::http::Request request,
                                                           std::string_view failedSend);

  const std::string authorization_;  // generateQuarnHeader's value
  const base::http::Client client_;
};

[[nodiscard]] std::unique_ptr<QuarnAlarmService> CreateQuarnService(std::string url,
                                                                    std::string username,
                                                                    std::string password);

}  // namespace vellord::quarn
