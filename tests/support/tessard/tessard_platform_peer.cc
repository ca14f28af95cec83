/*
 * Serves the fake IoT platform: every HTTP request reaches serve, which checks the script's
 * exact-path faults, matches the request to a route of kRoutes, spends pending rejections, checks
 * the account and then runs a test's handler or the default answer, each answer passed through the
 * script's per-path delay. Matching splits paths into segments and decodes parameters only after a
 * match. The device, login, handler and rejection maps are shared with test threads under mu_; the
 * handler is copied out so it runs without the lock.
 */
#include "tests/support/tessard/tessard_platform_peer.h"

#include "tests/support/ticketd/peer_query.h"

namespace test_support {
namespace {

using Record = TessardPlatformPeer::Record;

constexpr std::string_view kPrefix = "/quarnservice/iot";

struct RouteSpec {
  IotRoute route;
  std::string_view method;
  std::string_view pattern;  // after kPrefix; "{}" is one parameter segment
};

constexpr RouteSpec kRoutes[] = {
    {IotRoute::kDeviceLookup, "GET", "/device"},
    {IotRoute::kDeviceCreate, "POST", "/device/v2"},
    {IotRoute::kDeviceRegistered, "POST", "/registered"},
    {IotRoute::kDeviceUpdate, "POST", "/update"},
    {IotRoute::kDeviceProfile, "GET", "/device/profile/{}"},
    {IotRoute::kDeviceSecret, "GET", "/device/secret/{}"},
    {IotRoute::kDeviceLogin, "POST", "/ota/device/login"},
    {IotRoute::kDeviceVersion, "PUT", "/device/version/{}/check"},
    {IotRoute::kDeviceActivity, "PUT", "/device/activity/log/{}"},
    {IotRoute::kOtaCheck, "GET", "/ota/schedule/link/check/{}"},
    {IotRoute::kOtaValidate, "GET", "/ota/schedule/link/validate/{}/{}"},
    {IotRoute::kOtaFirmware, "GET", "/ota/schedule/link/firmware/{}/{}"},
    {IotRoute::kOtaState, "PUT", "/ota/schedule/link/update"},
    {IotRoute::kOtaEvaluate, "PUT", "/ota/schedule/link/evaluate"},
    {IotRoute::kOtaLinks, "GET", "/ota/schedule/link"},
    {IotRoute::kOtaScheduleComplete, "PUT", "/ota/schedule/{}/complete"},
    {IotRoute::kOtaFirmwareComplete, "PUT", "/ota/firmware/{}/complete"},
    {IotRoute::kOtaLinksUpdate, "PUT", "/ota/schedule/link/for/{}"},
    {IotRoute::kOtaLinksDelete, "PUT", "/ota/schedule/link/delete/for/{}"},
};

// Splits on every '/', keeping empty pieces: "/device/profile/x" gives "", "device", "profile",
// "x", and "/device/" gives "", "device", "", so a trailing slash never matches "/device".
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (from <= path.size()) {
    const size_t slash = std::min(path.find('/', from), path.size());
    out.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return out;
}

// The parameters of `path` (after kPrefix) under `pattern`, still escaped; none when it
// does not match. A literal segment beats a parameter: "/ota/schedule/link/update" is
// never the completion of schedule "link".
std::optional<std::vector<std::string>> matchPattern(std::string_view pattern,
                                                     std::string_view path) {
  const auto want = segments(pattern);
  const auto got = segments(path);
  // Equal segment counts mean a parameter never spans a '/'; an empty parameter is rejected below,
  // so "/device/profile/" matches no route.
  if (want.size() != got.size()) return std::nullopt;
  std::vector<std::string> params;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "{}") {
      if (got[i].empty()) return std::nullopt;
      params.emplace_back(got[i]);
    } else if (want[i] != got[i]) {
      return std::nullopt;
    }
  }
  return params;
}

// Exact text equality with a table pattern, used to give literal paths precedence in Match and to
// choose 405 over 404 in serve.
bool literalPath(std::string_view path) {
  for (const RouteSpec& spec : kRoutes) {
    if (spec.pattern == path) return true;
  }
  return false;
}

PeerResponse envelope(int status, const Record& result) {
  return JsonResponse(status, TessardPlatformPeer::Envelope(result));
}

PeerResponse unauthorised() {
  return JsonResponse(401, R"({"rc":401,"rm":"Unauthorized","src":"UNAUTHORIZED","result":null})");
}

// Percent escapes decoded, '+' kept: a path segment, not a form value.
std::string pathDecode(std::string_view text) {
  // '+' is escaped as "%2B" before FormDecode, so it comes out as '+' instead of a space:
  // "a+b%20c" becomes "a+b c".
  std::string plusKept;
  for (char c : text) {
    if (c == '+') {
      plusKept += "%2B";
    } else {
      plusKept += c;
    }
  }
  return FormDecode(plusKept);
}

}  // namespace

TessardPlatformPeer::TessardPlatformPeer()
    : PlatformPeerScript(std::string(kUsername), std::string(kPassword)),
      http_(HttpPeerOptions{.concurrent_handlers = true}) {
  // One catch-all route hands every method and path to serve, which does its own matching and
  // answers unknown paths with the envelope.
  http_.Route("*", "/*", [this](const PeerRequest& r) { return serve(r); });
}

void TessardPlatformPeer::AddDevice(std::string serial, int64_t id, Record profile,
                                    std::optional<std::string> key) {
  std::lock_guard lock(mu_);
  devices_.insert_or_assign(std::move(serial), DeviceEntry{id, std::move(profile), std::move(key)});
}

void TessardPlatformPeer::AddDeviceLogin(std::string username, std::string password) {
  std::lock_guard lock(mu_);
  logins_.insert_or_assign(std::move(username), std::move(password));
}

void TessardPlatformPeer::Answer(IotRoute route, PeerResponse response) {
  // The response is copied into the handler, so every request of the route gets the same answer.
  Handle(route, [response](const Call&) { return response; });
}

void TessardPlatformPeer::AnswerResult(IotRoute route, const Record& result) {
  Answer(route, envelope(200, result));
}

void TessardPlatformPeer::Handle(IotRoute route, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_.insert_or_assign(route, std::move(handler));
}

void TessardPlatformPeer::Reset(IotRoute route) {
  std::lock_guard lock(mu_);
  handlers_.erase(route);
}

void TessardPlatformPeer::RejectNext(IotRoute route, int n) {
  std::lock_guard lock(mu_);
  // Replaces any count left from an earlier call instead of adding to it; serve spends one per
  // request of the route.
  rejects_[route] = n;
}

std::vector<PeerRequest> TessardPlatformPeer::RequestsOf(IotRoute route) const {
  std::vector<PeerRequest> out;
  // Re-matches each recorded request to find its route, so a request that matches no route is
  // never returned.
  for (PeerRequest& r : http_.Requests()) {
    const auto call = Match(r);
    if (call && call->route == route) out.push_back(std::move(r));
  }
  return out;
}

std::string TessardPlatformPeer::Envelope(const Record& result) {
  // The replace handler swaps invalid UTF-8 in strings for a replacement character instead of
  // throwing.
  return Record{{"rc", 200}, {"rm", "OK"}, {"src", "SUCCESS"}, {"result", result}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<TessardPlatformPeer::Call> TessardPlatformPeer::Match(const PeerRequest& request) {
  const std::string_view path = request.Path();
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = path.substr(kPrefix.size());
  const bool literal = literalPath(rest);
  for (const RouteSpec& spec : kRoutes) {
    if (spec.method != request.method) continue;
    // A literal path considers only routes with that exact pattern, so a route with a parameter in
    // the same place can never take it.
    if (literal && spec.pattern != rest) continue;
    if (auto params = matchPattern(spec.pattern, rest)) {
      // Decoding after matching keeps "%2F" inside one segment during the match and hands it to
      // the handler as "/".
      for (std::string& p : *params) p = pathDecode(p);
      return Call{spec.route, request, std::move(*params)};
    }
  }
  return std::nullopt;
}

PeerResponse TessardPlatformPeer::serve(const PeerRequest& request) {
  // Faults come before matching and the account check, so a test can fail any exact path, even one
  // outside the table.
  if (auto fault = Fault(request.Path())) return *fault;
  const std::optional<Call> call = Match(request);
  if (!call) {
    // 405 only for a path that is exactly a table pattern with the wrong method; anything else,
    // including a parameter path with the wrong method, gets 404.
    const bool knownPath = request.Path().starts_with(kPrefix) &&
                           literalPath(request.Path().substr(kPrefix.size()));
    return Delayed(request.Path(), envelope(knownPath ? 405 : 404, nullptr));
  }
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Rejections are spent before the account check, so requests without credentials use them up
    // too.
    if (auto reject = rejects_.find(call->route); reject != rejects_.end() && reject->second > 0) {
      --reject->second;
      return Delayed(request.Path(), unauthorised());
    }
    // The handler is copied so it runs after the lock is released; byDefault takes mu_ itself.
    if (auto it = handlers_.find(call->route); it != handlers_.end()) handler = it->second;
  }
  if (!BasicAuthorised(request)) return Delayed(request.Path(), unauthorised());
  PeerResponse answer = handler ? handler(*call) : byDefault(*call);
  return Delayed(request.Path(), std::move(answer));
}

PeerResponse TessardPlatformPeer::byDefault(const Call& call) {
  const PeerQuery query = PeerQuery::FromTarget(call.request.target);
  std::lock_guard lock(mu_);
  switch (call.route) {
    case IotRoute::kDeviceLookup: {
      Record list = Record::array();
      const std::string euid = query.Get("euid").value_or("");
      if (auto it = devices_.find(euid); it != devices_.end()) {
        list.push_back({{"DeviceId", it->second.id}, {"euid", euid}});
      }
      const size_t count = list.size();
      // count is read before `list` is moved into the record.
      return envelope(200, {{"list", std::move(list)}, {"count", count}, {"limit", 100},
                            {"offset", 0}});
    }
    case IotRoute::kDeviceCreate: {
      // Parsing without exceptions gives a discarded value for a bad body, which is not an object
      // and gets 400.
      Record created = Record::parse(call.request.body.value_or(""), nullptr, false);
      if (!created.is_object()) return envelope(400, nullptr);
      // Ids count up from 1001 over every creation of this peer, with or without an euid; a string
      // euid makes the device known to lookup, replacing any earlier entry.
      const int64_t id = nextId_++;
      created["DeviceId"] = id;
      if (auto euid = created.find("euid"); euid != created.end() && euid->is_string()) {
        devices_.insert_or_assign(euid->get<std::string>(), DeviceEntry{id, nullptr, {}});
      }
      return envelope(200, created);
    }
    case IotRoute::kDeviceRegistered:
      return envelope(200, true);
    case IotRoute::kDeviceProfile: {
      // The match guarantees one decoded parameter, the serial, for this route.
      const auto it = devices_.find(call.params.at(0));
      return envelope(200, it == devices_.end() ? Record(nullptr) : it->second.profile);
    }
    case IotRoute::kDeviceSecret: {
      const auto it = devices_.find(call.params.at(0));
      if (it == devices_.end() || !it->second.key) return envelope(200, nullptr);
      return envelope(200, {{"key", *it->second.key}});
    }
    case IotRoute::kDeviceLogin: {
      // The form body is parsed as a query target by putting '?' in front, so
      // "username=a&password=b" yields both fields.
      const PeerQuery form = PeerQuery::FromTarget("?" + call.request.body.value_or(""));
      const auto login = logins_.find(form.Get("username").value_or(""));
      // A missing password is an empty optional, which never equals the stored one.
      if (login == logins_.end() || form.Get("password") != login->second) return unauthorised();
      return envelope(200, nullptr);
    }
    case IotRoute::kOtaEvaluate:
      return envelope(200, 0);
    case IotRoute::kOtaLinks:
      // limit and offset are echoed from the query, 0 when absent.
      return envelope(200, {{"list", Record::array()},
                            {"count", 0},
                            {"limit", query.Int("limit", 0)},
                            {"offset", query.Int("offset", 0)}});
    case IotRoute::kOtaFirmware:
      return envelope(404, nullptr);
    default:
      return envelope(200, nullptr);
  }
}

}  // namespace test_support
