#pragma once

// TessardPlatformPeer: the platform's IoT REST service as tessard talks to it, on loopback,
// for tests of the IoT client, the jobs, the forwarder and the OTA service.
//
// It serves the routes of the IoT client under "/quarnservice/iot" (IotRoute below), each
// only for its own method; any other request is answered 404 (405 for a known path with
// the wrong method), so a request to a path outside the table shows. Path parameters are
// one segment each, percent-decoded for the handlers ("a%2Fb" is the one parameter "a/b").
// Every request must carry "Authorization: Basic " + base64("<username>:<password>") of the
// account (default "quarn_iotd" / kPassword), else it is answered 401.
//
// Default answers: the envelope {"rc":200,"rm":"OK","src":"SUCCESS","result":...} with
//   kDeviceLookup    a page of the known devices with that euid (count 0 or 1)
//   kDeviceCreate    the posted record with a new "DeviceId" (1001, 1002, ...); the device
//                    is known from then on
//   kDeviceRegistered true
//   kDeviceProfile, kDeviceSecret   the device's profile, {"key":...}; null when unknown
//   kDeviceLogin     200 for a login added with AddDeviceLogin, else 401
//   kOtaEvaluate     0;   kOtaLinks an empty page;   kOtaFirmware 404
//   the others       null
// A test replaces a route's answer (Answer, AnswerResult, Handle) and makes its next
// requests fail (RejectNext); per-path faults (SetFault, matched on the exact path before
// everything else) and delays (SetDelay) come from PlatformPeerScript.
//
// Lifetime and threads as HttpPeer: Start() binds 127.0.0.1 on a free port, Stop() or the
// destructor ends serving. Every method may be called from any thread while it serves;
// the answers to several connections are made at once, handlers included (a handler that
// keeps state guards it itself).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tests/support/http_peer.h"
#include "tests/support/platform_peer_script.h"

namespace test_support {

enum class IotRoute {
  kDeviceLookup,         // GET  /quarnservice/iot/device?euid=&DeviceCommunication=
  kDeviceCreate,         // POST /quarnservice/iot/device/v2
  kDeviceRegistered,     // POST /quarnservice/iot/registered
  kDeviceUpdate,         // POST /quarnservice/iot/update
  kDeviceProfile,        // GET  /quarnservice/iot/device/profile/{serial}
  kDeviceSecret,         // GET  /quarnservice/iot/device/secret/{serial}
  kDeviceLogin,          // POST /quarnservice/iot/ota/device/login   (form body)
  kDeviceVersion,        // PUT  /quarnservice/iot/device/version/{serial}/check
  kDeviceActivity,       // PUT  /quarnservice/iot/device/activity/log/{serial}
  kOtaCheck,             // GET  /quarnservice/iot/ota/schedule/link/check/{euid}
  kOtaValidate,          // GET  /quarnservice/iot/ota/schedule/link/validate/{id}/{ref}
  kOtaFirmware,          // GET  /quarnservice/iot/ota/schedule/link/firmware/{id}/{ref}
  kOtaState,             // PUT  /quarnservice/iot/ota/schedule/link/update
  kOtaEvaluate,          // PUT  /quarnservice/iot/ota/schedule/link/evaluate
  kOtaLinks,             // GET  /quarnservice/iot/ota/schedule/link?...&offset=&limit=
  kOtaScheduleComplete,  // PUT  /quarnservice/iot/ota/schedule/{id}/complete
  kOtaFirmwareComplete,  // PUT  /quarnservice/iot/ota/firmware/{id}/complete
  kOtaLinksUpdate,       // PUT  /quarnservice/iot/ota/schedule/link/for/{user}
  kOtaLinksDelete,       // PUT  /quarnservice/iot/ota/schedule/link/delete/for/{user}
};

// The account, the per-path faults and delays are PlatformPeerScript's.
class TessardPlatformPeer : public PlatformPeerScript {
 public:
  using Record = nlohmann::ordered_json;
  static constexpr std::string_view kUsername = "quarn_iotd";
  static constexpr std::string_view kPassword = "iot-7Qv$e2";

  // A request that matched a route, with its path parameters decoded.
  struct Call {
    IotRoute route;
    const PeerRequest& request;
    std::vector<std::string> params;
  };
  using Handler = std::function<PeerResponse(const Call&)>;

  TessardPlatformPeer();
  TessardPlatformPeer(const TessardPlatformPeer&) = delete;
  TessardPlatformPeer& operator=(const TessardPlatformPeer&) = delete;

  [[nodiscard]] base::Status Start() { return http_.Start(); }
  void Stop() { http_.Stop(); }
  [[nodiscard]] std::string URL() const { return http_.URL(); }

  // A device the default answers know; `profile` null and `key` absent: none.
  void AddDevice(std::string serial, int64_t id, Record profile = nullptr,
                 std::optional<std::string> key = std::nullopt);
  // A login the default answer of kDeviceLogin accepts.
  void AddDeviceLogin(std::string username, std::string password);

  // Answers every request of `route` with `response` (after the account check).
  void Answer(IotRoute route, PeerResponse response);
  // Answers with status 200 and the envelope of `result`.
  void AnswerResult(IotRoute route, const Record& result);
  void Handle(IotRoute route, Handler handler);
  // Back to the default answer.
  void Reset(IotRoute route);
  // The next `n` requests of `route` are answered 401, whatever they carry.
  void RejectNext(IotRoute route, int n);

  // The requests so far, in arrival order, and those that matched `route`.
  [[nodiscard]] std::vector<PeerRequest> Requests() const { return http_.Requests(); }
  [[nodiscard]] std::vector<PeerRequest> RequestsOf(IotRoute route) const;
  [[nodiscard]] bool WaitForRequests(std::size_t n) const { return http_.WaitForRequests(n); }

  // {"rc":200,"rm":"OK","src":"SUCCESS","result":<result>}.
  [[nodiscard]] static std::string Envelope(const Record& result);
  // The route that `request` matches, with its decoded parameters; none for any other.
  [[nodiscard]] static std::optional<Call> Match(const PeerRequest& request);

 private:
  struct DeviceEntry {
    int64_t id = 0;
    Record profile;
    std::optional<std::string> key;
  };

  PeerResponse serve(const PeerRequest& request);
  // The default answer of `call`. Takes mu_.
  PeerResponse byDefault(const Call& call);

  HttpPeer http_;
  mutable std::mutex mu_;  // guards everything below; never held while a handler runs
  std::map<std::string, DeviceEntry, std::less<>> devices_;
  std::map<std::string, std::string, std::less<>> logins_;
  int64_t nextId_ = 1001;
  std::map<IotRoute, Handler> handlers_;
  std::map<IotRoute, int> rejects_;
};

}  // namespace test_support
