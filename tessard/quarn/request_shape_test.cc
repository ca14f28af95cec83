// What the client sends for each of its operations: method, raw target, headers, body and
// the number of attempts.

#include <functional>

#include "tessard/quarn/iot_client_fixture_for_test.h"

namespace tessard::quarn::testing {
namespace {

// The values of every header line named `name`, in order.
std::vector<std::string> headerValues(const PeerRequest& r, std::string_view name) {
  // Header names are compared without regard to case, as HTTP requires, and every match is
  // collected; a header sent twice therefore yields two entries and fails a comparison against a
  // one-element list.
  std::vector<std::string> out;
  for (const auto& [n, v] : r.headers) {
    if (test_support::EqualsIgnoreCase(n, name)) out.push_back(v);
  }
  return out;
}

using Strings = std::vector<std::string>;
// The default expected Content-Type and Accept: exactly one header line each, with this value.
const Strings kJson{"application/json"};

// One row per operation, holding how the test calls it and what must reach the peer: the method,
// the raw target, the body and the headers, plus the peer's route that the target must resolve to.
struct Shape {
  const char* name;
  IotRoute route;
  std::function<void(const QuarnIotService&, std::string_view text)> call;
  std::string method;
  // The target for the text kSerial; "{}" stands for the escaped text.
  std::string target;
  // std::nullopt means the request must carry no body at all, while "" means an empty body that is
  // present; the two are checked apart.
  std::optional<std::string> body;
  Strings contentType = kJson;
  Strings accept = kJson;
  // The number of requests the operation makes when every answer is 401; only LoginDevice lowers
  // it, to 1.
  int attempts = 3;
};

// The link list pairs a link that has a device with one that has none, so the expected body shows
// the missing device written as null.
std::vector<Shape> shapes() {
  const std::vector<dto::ScheduleOtaLink> links{{1, 2, 3, 4, dto::Device{"E1"}},
                                                {5, 6, 7, 8, std::nullopt}};
  // Rows that ignore the text call with fixed numbers, and those numbers appear literally in their
  // targets. "{q}" marks the text escaped as a query value. The expected bodies show that a null
  // member is written in the version report but left out of the activity log and the download
  // state. LoginDevice shows form encoding: "p&w=%" becomes "p%26w%3D%25", since & becomes %26, =
  // becomes %3D and % becomes %25. SendDeviceUpdate's message is built with an explicit length of
  // 10, so the embedded NUL byte is kept and must arrive unchanged.
  return {
      {"CheckDeviceVersion", IotRoute::kDeviceVersion,
       [](const QuarnIotService& c, std::string_view s) {
         (void)c.CheckDeviceVersion(s, {"1.2.0", "0.9", std::nullopt});
       },
       "PUT", "/quarnservice/iot/device/version/{}/check",
       R"({"version":"1.2.0","bootloaderVersion":"0.9","modemVersion":null})"},
      {"CheckForUpdate", IotRoute::kOtaCheck,
       [](const QuarnIotService& c, std::string_view s) { (void)c.CheckForUpdate(s); }, "GET",
       "/quarnservice/iot/ota/schedule/link/check/{}", std::nullopt},
      {"CompleteFirmwareTask", IotRoute::kOtaFirmwareComplete,
       [](const QuarnIotService& c, std::string_view) { (void)c.CompleteFirmwareTask(12); },
       "PUT", "/quarnservice/iot/ota/firmware/12/complete", ""},
      {"CompleteScheduleTask", IotRoute::kOtaScheduleComplete,
       [](const QuarnIotService& c, std::string_view) { (void)c.CompleteScheduleTask(7); }, "PUT",
       "/quarnservice/iot/ota/schedule/7/complete", ""},
      {"Create", IotRoute::kDeviceCreate,
       [](const QuarnIotService& c, std::string_view s) { (void)c.Create(s); }, "POST",
       "/quarnservice/iot/device/v2", "" /* made per text below */},
      {"DeleteOtaScheduleLinks", IotRoute::kOtaLinksDelete,
       [](const QuarnIotService& c, std::string_view s) {
         (void)c.DeleteOtaScheduleLinks({3, 9}, s);
       },
       "PUT", "/quarnservice/iot/ota/schedule/link/delete/for/{}", "[3,9]"},
      {"DeviceExists", IotRoute::kDeviceLookup,
       [](const QuarnIotService& c, std::string_view s) { (void)c.DeviceExists(s); }, "GET",
       "/quarnservice/iot/device?euid={q}&DeviceCommunication=4", std::nullopt},
      {"DeviceInUpgradeWindow", IotRoute::kOtaValidate,
       [](const QuarnIotService& c, std::string_view s) { (void)c.DeviceInUpgradeWindow(42, s); },
       "GET", "/quarnservice/iot/ota/schedule/link/validate/42/{}", std::nullopt},
      {"EvaluateOtaSchedules", IotRoute::kOtaEvaluate,
       [](const QuarnIotService& c, std::string_view) { (void)c.EvaluateOtaSchedules(); }, "PUT",
       "/quarnservice/iot/ota/schedule/link/evaluate", ""},
      {"FindPendingOtaSchedulesByFirmware", IotRoute::kOtaLinks,
       [](const QuarnIotService& c, std::string_view) {
         (void)c.FindPendingOtaSchedulesByFirmware(5, 200, 100);
       },
       "GET", "/quarnservice/iot/ota/schedule/link?firmwareId=5&outcome=PENDING&offset=200&limit=100",
       std::nullopt},
      {"FindPendingOtaSchedulesBySchedule", IotRoute::kOtaLinks,
       [](const QuarnIotService& c, std::string_view) {
         (void)c.FindPendingOtaSchedulesBySchedule(6, 0, 100);
       },
       "GET", "/quarnservice/iot/ota/schedule/link?scheduleId=6&outcome=PENDING&offset=0&limit=100",
       std::nullopt},
      {"GetDeviceProfile", IotRoute::kDeviceProfile,
       [](const QuarnIotService& c, std::string_view s) { (void)c.GetDeviceProfile(s); }, "GET",
       "/quarnservice/iot/device/profile/{}", std::nullopt},
      {"GetDeviceSecret", IotRoute::kDeviceSecret,
       [](const QuarnIotService& c, std::string_view s) { (void)c.GetDeviceSecret(s); }, "GET",
       "/quarnservice/iot/device/secret/{}", std::nullopt},
      {"GetFirmware", IotRoute::kOtaFirmware,
       [](const QuarnIotService& c, std::string_view s) { (void)c.GetFirmware(42, s); }, "GET",
       "/quarnservice/iot/ota/schedule/link/firmware/42/{}", std::nullopt,
       {"application/octet-stream"}, {"application/octet-stream"}},
      {"LogActivityLogDevice", IotRoute::kDeviceActivity,
       [](const QuarnIotService& c, std::string_view s) {
         (void)c.LogActivityLogDevice(s, {"device.future.message", std::nullopt, R"({"time":5})"});
       },
       "PUT", "/quarnservice/iot/device/activity/log/{}",
       R"({"code":"device.future.message","meta":"{\"time\":5}"})"},
      {"LoginDevice", IotRoute::kDeviceLogin,
       [](const QuarnIotService& c, std::string_view s) { (void)c.LoginDevice(s, "p&w=%"); },
       "POST", "/quarnservice/iot/ota/device/login", "password=p%26w%3D%25&username={q}",
       {"application/x-www-form-urlencoded"}, kJson, 1},
      {"RegisteredDevice", IotRoute::kDeviceRegistered,
       [](const QuarnIotService& c, std::string_view) { (void)c.RegisteredDevice(42); }, "POST",
       "/quarnservice/iot/registered", R"({"DeviceId":42})"},
      {"SendDeviceUpdate", IotRoute::kDeviceUpdate,
       [](const QuarnIotService& c, std::string_view) {
         (void)c.SendDeviceUpdate(std::string_view("{\"a\":1}\n\x00\xFF", 10));
       },
       "POST", "/quarnservice/iot/update", std::string("{\"a\":1}\n\x00\xFF", 10)},
      {"UpdateFirmwareDownloadState", IotRoute::kOtaState,
       [](const QuarnIotService& c, std::string_view) {
         (void)c.UpdateFirmwareDownloadState({42, "r-1", "DOWNLOADING", std::nullopt, "2.0", std::nullopt});
       },
       "PUT", "/quarnservice/iot/ota/schedule/link/update",
       R"({"deviceId":42,"referenceId":"r-1","state":"DOWNLOADING","version":"2.0"})"},
      {"UpdateOtaScheduleLinks", IotRoute::kOtaLinksUpdate,
       [links](const QuarnIotService& c, std::string_view s) {
         (void)c.UpdateOtaScheduleLinks(links, s);
       },
       "PUT", "/quarnservice/iot/ota/schedule/link/for/{}",
       R"([{"id":1,"deviceId":2,"scheduleId":3,"firmwareId":4,"device":{"euid":"E1"}},)"
       R"({"id":5,"deviceId":6,"scheduleId":7,"firmwareId":8,"device":null}])"},
  };
}

// Every "{}" is replaced by the segment form of the text, then every "{q}" by the query form.
// Advancing past the inserted text means a replacement is never scanned again. For example,
// "/quarnservice/iot/device/profile/{}" with the segment "%2E%2E" becomes
// "/quarnservice/iot/device/profile/%2E%2E".
std::string fill(std::string text, std::string_view segment, std::string_view query) {
  for (auto [mark, with] : {std::pair<std::string_view, std::string_view>{"{}", segment},
                            {"{q}", query}}) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), with);
      at += with.size();
    }
  }
  return text;
}

// Each operation is run with two texts. The second, "..", must travel as the segment "%2E%2E", so
// that as a path segment it cannot step up a level, while as a query value it stays "..".
TEST_F(TessardIotClient, EveryOperationSendsItsRequestAndSpendsItsAttemptsOn401) {
  struct Text {
    std::string_view text, segment, query;
  } texts[] = {{kSerial, kSerialSegment, kSerialQuery}, {"..", "%2E%2E", ".."}};
  const auto all = shapes();
  // IQuarnService declares 20 operations, so this count makes sure each of them has a row.
  ASSERT_EQ(all.size(), 20u);
  // The peer refuses the pool's account: every request is answered 401.
  peer_.SetAccount(std::string(TessardPlatformPeer::kUsername), "not-the-password");
  for (const Text& t : texts) {
    for (const Shape& s : all) {
      SCOPED_TRACE(std::string(s.name) + " with " + std::string(t.text));
      // The peer keeps every request across rows and texts, so only the ones added after this
      // count belong to the current call.
      const size_t before = peer_.Requests().size();
      s.call(client(), t.text);
      const auto requests = peer_.Requests();
      // With every answer 401, the operation makes exactly its own number of requests: 3, or 1 for
      // LoginDevice.
      ASSERT_EQ(requests.size() - before, static_cast<size_t>(s.attempts));
      // Create puts the raw text inside a JSON body rather than a path or query, so its expected
      // body is written out per text instead of being filled from a template.
      const std::string wantBody =
          std::string(s.name) == "Create"
              ? fmt::format(R"({{"DeviceId":null,"DeviceName":"{0}","DeviceType":8,)"
                            R"("DeviceCommunication":4,"euid":"{0}"}})",
                            t.text == kSerial ? "a b/c?d#\xC3\xA9" : "..")
              : fill(s.body.value_or(""), t.segment, t.query);
      for (size_t i = before; i < requests.size(); ++i) {
        const PeerRequest& r = requests[i];
        EXPECT_EQ(r.method, s.method);
        EXPECT_EQ(r.target, fill(s.target, t.segment, t.query));
        // Comparing has_value tells a missing body apart from an empty one, such as the empty body
        // that the PUT of CompleteFirmwareTask carries.
        EXPECT_EQ(r.body.has_value(), s.body.has_value());
        if (s.body) {
          EXPECT_EQ(r.body, wantBody);
        }
        EXPECT_EQ(headerValues(r, "Content-Type"), s.contentType);
        EXPECT_EQ(headerValues(r, "Accept"), s.accept);
        // Only the count of Authorization lines is checked; the value holds the pool's credential,
        // so it is never compared here.
        EXPECT_EQ(headerValues(r, "Authorization").size(), 1u);
        // Resolving the raw target back to a route catches a text that escaped wrongly, which
        // would match no route or a different one.
        const auto matched = TessardPlatformPeer::Match(r);
        ASSERT_TRUE(matched) << "no route of the platform: " << r.target;
        EXPECT_EQ(matched->route, s.route);
      }
    }
  }
}

// A 500 answer gives exactly one request for every operation, which shows that the extra attempts
// in the test above are spent only on 401.
TEST_F(TessardIotClient, AnAnswerOtherThan401IsRepliedAfterOneRequest) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    // Each row sets the answer for its own route, so an answer set for an earlier row does not
    // reach this one.
    peer_.Answer(s.route, test_support::JsonResponse(500, TessardPlatformPeer::Envelope(nullptr)));
    const size_t before = peer_.Requests().size();
    s.call(client(), kSerial);
    EXPECT_EQ(peer_.Requests().size() - before, 1u);
  }
}

}  // namespace
}  // namespace tessard::quarn::testing
