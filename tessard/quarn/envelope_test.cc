// How each operation that reads data treats the envelope of a 200 answer: a valid
// "result", a null or missing one, a body that is no envelope, and a capitalised key.

#include <functional>

#include "tessard/quarn/iot_client_fixture_for_test.h"

namespace tessard::quarn::testing {
namespace {

// An operation's outcome as text: its value, or its error.
struct Outcome {
  // Empty when the operation failed.
  std::string value;
  std::optional<std::string> error;
};

// Turns a result into comparable text: the error text, or the value rendered by `show`.
template <class T, class Show>
Outcome outcome(const base::Result<T>& r, Show show) {
  if (!r) return {"", r.error().Text()};
  return {show(*r), std::nullopt};
}

// "none" when the platform gave no id.
std::string showOptionalId(const std::optional<int64_t>& id) {
  return id ? std::to_string(*id) : "none";
}

struct LogLine {
  std::string message;
  std::string level;
};

// One data-reading operation with what it should give for each shape of answer. context is the
// error prefix expected when the body is no envelope.
struct DataOperation {
  const char* name;
  IotRoute route;
  std::function<Outcome(const QuarnIotService&)> call;
  Record valid;  // a "result" the operation reads
  std::string validValue;
  Outcome null;  // for a null or missing "result"
  std::optional<LogLine> nullLog;
  std::string context;  // of a body that is no envelope
  std::optional<std::string> brokenValue = std::nullopt;  // a value besides the error
};

// For a null or missing result, some operations read an empty answer: false, no update, or no
// links, some with an info log line. The others fail, some with an error log line.
std::vector<DataOperation> operations() {
  using Links = std::vector<dto::ScheduleOtaLink>;
  const auto showLinks = [](const Links& links) { return std::to_string(links.size()) + " links"; };
  return {
      {"DeviceExists", IotRoute::kDeviceLookup,
       [](const QuarnIotService& c) {
         return outcome(c.DeviceExists("S1"), [](bool b) { return b ? "true" : "false"; });
       },
       {{"list", Record::array()}, {"count", 1}, {"limit", 1}, {"offset", 0}}, "true",
       {"false", std::nullopt}, std::nullopt, "failed unmarshal device retrieval"},
      {"Create", IotRoute::kDeviceCreate,
       [](const QuarnIotService& c) { return outcome(c.Create("S1"), showOptionalId); },
       {{"DeviceId", 77}, {"euid", "S1"}}, "77", {"", "failed create device"},
       LogLine{"Failed to create device", "error"}, "could not parse unmarshal body response"},
      {"RegisteredDevice", IotRoute::kDeviceRegistered,
       [](const QuarnIotService& c) {
         const base::Status s = c.RegisteredDevice(77);
         return s ? Outcome{"ok", std::nullopt} : Outcome{"", s.error().Text()};
       },
       {{"anything", true}}, "ok", {"", "failed register device"},
       LogLine{"Failed to register device", "error"}, "could not parse unmarshal body response"},
      {"GetDeviceProfile", IotRoute::kDeviceProfile,
       [](const QuarnIotService& c) {
         return outcome(c.GetDeviceProfile("S1"),
                        [](const dto::DeviceProfile& p) { return p.Up.value_or("none"); });
       },
       {{"up", "LnVw"}}, "LnVw", {"", "failed retrieve device profile"}, std::nullopt,
       "could not parse unmarshal body response"},
      {"GetDeviceSecret", IotRoute::kDeviceSecret,
       [](const QuarnIotService& c) {
         // The secret is shown as "the key", so a failing comparison never prints it.
         return outcome(c.GetDeviceSecret("S1"),
                        [](const dto::DeviceKey& k) { return k.Key == kDeviceKey ? "the key" : k.Key; });
       },
       {{"key", kDeviceKey}}, "the key", {"", "failed retrieve device key"}, std::nullopt,
       "could not parse unmarshal body response"},
      {"CheckForUpdate", IotRoute::kOtaCheck,
       [](const QuarnIotService& c) {
         return outcome(c.CheckForUpdate("E1"), [](const std::optional<dto::DeviceOtaUpdate>& u) {
           return u ? u->Version : "none";
         });
       },
       {{"euid", "E1"}, {"version", "2.1"}}, "2.1", {"none", std::nullopt},
       LogLine{"No update schedule found for [E1]", "info"},
       "could not parse unmarshal body response"},
      {"DeviceInUpgradeWindow", IotRoute::kOtaValidate,
       [](const QuarnIotService& c) {
         return outcome(c.DeviceInUpgradeWindow(9, "r-1"), [](bool b) { return b ? "true" : "false"; });
       },
       {{"id", 3}}, "true", {"false", std::nullopt},
       LogLine{"No schedule found for reference r-1", "info"},
       "could not parse unmarshal body response"},
      {"EvaluateOtaSchedules", IotRoute::kOtaEvaluate,
       [](const QuarnIotService& c) {
         return outcome(c.EvaluateOtaSchedules(), [](int64_t n) { return std::to_string(n); });
       },
       7, "7", {"", "expect count to be zero"}, LogLine{"No OTA schedules evaluated", "info"},
       "could not parse unmarshal body response"},
      {"FindPendingOtaSchedulesBySchedule", IotRoute::kOtaLinks,
       [showLinks](const QuarnIotService& c) {
         return outcome(c.FindPendingOtaSchedulesBySchedule(6, 0, 100), showLinks);
       },
       {{"list", {{{"id", 1}}, {{"id", 2}}}}, {"count", 2}, {"limit", 100}, {"offset", 0}},
       "2 links", {"0 links", std::nullopt}, std::nullopt, "failed unmarshal device retrieval"},
      {"FindPendingOtaSchedulesByFirmware", IotRoute::kOtaLinks,
       [showLinks](const QuarnIotService& c) {
         return outcome(c.FindPendingOtaSchedulesByFirmware(5, 0, 100), showLinks);
       },
       {{"list", {{{"id", 1}}}}, {"count", 1}, {"limit", 100}, {"offset", 0}}, "1 links",
       {"0 links", std::nullopt}, std::nullopt, "failed unmarshal device retrieval"},
  };
}

// Ten operations each meet six answer shapes, giving 60 traced cases.
TEST_F(TessardIotClient, EnvelopeAndNullRules) {
  enum Kind { kValid, kCapitalised, kNull, kMissing, kBroken, kArray };
  const std::pair<Kind, const char*> answers[] = {
      {kValid, "valid"},     {kCapitalised, "\"Result\""}, {kNull, "null result"},
      {kMissing, "missing"}, {kBroken, "broken body"},     {kArray, "array envelope"}};
  for (const DataOperation& op : operations()) {
    for (const auto& [kind, what] : answers) {
      SCOPED_TRACE(std::string(op.name) + ", " + what);
      std::string body;
      switch (kind) {
        case kValid: body = TessardPlatformPeer::Envelope(op.valid); break;
        case kCapitalised:
          // A capitalised "Result" must read the same as "result".
          body = Record{{"rc", 200}, {"Result", op.valid}}.dump();
          break;
        case kNull: body = TessardPlatformPeer::Envelope(nullptr); break;
        // The HTTP status is 200 and there is no "result"; the envelope's own "rc" of 500 must not
        // turn this into an error, so it is read like a null result.
        case kMissing: body = R"({"rc":500,"rm":"ignored","src":"FAILED"})"; break;
        case kBroken: body = "{\"result\": "; break;
        case kArray: body = "[1,2]"; break;
      }
      peer_.Answer(op.route, test_support::JsonResponse(200, body));
      log_.Clear();
      const Outcome got = op.call(client());
      const auto records = ClientRecords();
      switch (kind) {
        case kValid:
        case kCapitalised:
          EXPECT_EQ(got.error, std::nullopt);
          EXPECT_EQ(got.value, op.validValue);
          // On a good answer the client logs at debug level only.
          for (const auto& r : records) EXPECT_EQ(r["level"], "debug") << r.dump();
          break;
        case kNull:
        case kMissing:
          EXPECT_EQ(got.error, op.null.error);
          EXPECT_EQ(got.value, op.null.value);
          if (op.nullLog) {
            const auto lines = log_.WithMessage(op.nullLog->message);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0]["level"], op.nullLog->level);
            EXPECT_EQ(lines[0]["module"], "quarn-iot");
          } else {
            for (const auto& r : records) EXPECT_EQ(r["level"], "debug") << r.dump();
          }
          break;
        case kBroken:
        case kArray: {
          ASSERT_TRUE(got.error);
          // A body that is no envelope fails with "<context>: json: <cause>", and exactly one
          // non-debug record is logged, at error level.
          EXPECT_TRUE(got.error->starts_with(op.context + ": json: ")) << *got.error;
          std::vector<nlohmann::json> errors;
          for (const auto& r : records) {
            if (r["level"] != "debug") errors.push_back(r);
          }
          ASSERT_EQ(errors.size(), 1u);
          EXPECT_EQ(errors[0]["level"], "error");
          EXPECT_EQ(errors[0]["module"], "quarn-iot");
          // Skip the context and its ": " (2 characters). For context "failed unmarshal device
          // retrieval" the rest is the cause, which the log message must quote in brackets.
          const std::string cause = got.error->substr(op.context.size() + 2);
          EXPECT_EQ(errors[0]["message"],
                    "Could not unmarshal Quarn generic result frame. [" + cause + "]");
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessard::quarn::testing
