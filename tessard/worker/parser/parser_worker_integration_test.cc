// The parse job on MariaDB, the platform peer and the job-server stand-in: the device check,
// the definition, the time rule, the outputs of the program and the ready message stored.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/virtual_clock.h"
#include "tessard/quarn/definition_service.h"
#include "tessard/worker/common/job_fixture_for_test.h"
#include "tessard/worker/parser/parser_worker.h"

namespace tessard::worker {
namespace {

using test_support::IotRoute;
using test_support::PeerResponse;
using test_support::TessardPlatformPeer;
using Record = TessardPlatformPeer::Record;

// The virtual clock's "now" in Unix seconds. Payload times more than 300 above it count as from
// the future.
constexpr int64_t kNow = 1'700'000'000;

class TessardParse : public testing::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    // A fatal failure in the base set-up returns here, before client_ is dereferenced.
    if (HasFatalFailure()) return;
    // The definition service is built after the base set-up because it needs the fixture's client.
    definitions_.emplace(*client_);
  }

  // The profile of every device: `program` and, unless none, `meta` (both base64).
  void define(const std::string& program, const std::optional<std::string>& meta = "{}") {
    // The program goes under "up". Passing nullopt for meta leaves the key out, which gives a
    // definition without meta.
    Record profile{{"up", base::Base64Encode(program)}};
    if (meta) profile["meta"] = base::Base64Encode(*meta);
    peer_.AnswerResult(IotRoute::kDeviceProfile, profile);
  }

  // Each call builds a new worker over the fixture's services and the virtual clock, so a test can
  // change the peer's answers between jobs.
  base::Status parse(const nlohmann::json& args) {
    FaktoryWorkerService s = services();
    s.definitionService = &*definitions_;
    const ParserWorker worker{s, clock_};
    return run(worker, args);
  }

  // A row in state 3 with `payload`; the job's outcome.
  base::Status parsePayload(const std::string& payload, std::string* id = nullptr) {
    // Rows start in state 3. The job moves them to 6 and, on success, to 8.
    const std::string row = addRow(3, payload);
    if (id) *id = row;
    return parse({row});
  }

  std::string readyOf(const std::string& id) {
    auto row = db_->QueryRow("SELECT quarn_message FROM message WHERE id = ?", {id});
    // An empty text means no row was found or no ready message was stored.
    return row ? row->Bytes("quarn_message").value_or("") : "";
  }

  std::vector<nlohmann::json> bodies(IotRoute route) {
    std::vector<nlohmann::json> out;
    for (const auto& r : peer_.RequestsOf(route)) {
      // A request without a body counts as JSON null.
      out.push_back(nlohmann::json::parse(r.body.value_or("null")));
    }
    return out;
  }

  int64_t unixSecondsOf(const std::string& id) {
    auto row = store_->FindById(id);
    EXPECT_TRUE(row && row->CreatedAt);
    // This repeats the worker's floor to whole seconds, so an expected generated time matches the
    // stored creation time exactly.
    return std::chrono::floor<std::chrono::seconds>(*row->CreatedAt).time_since_epoch().count();
  }

  base::VirtualClock clock_{kNow};
  std::optional<definition::QuarnDefinitionService> definitions_;
};

// A definition as the platform's device types have them: fields, `valid`, a regex, and
// inputs and alarms flagged from two bit words.
const std::string kProgram = R"(
# a sensor's uplink
{
  serial: .meta.serial, time: .meta.time,
  temperature: (if (.msg.temp | valid) then (.msg.temp | tonumber) else null end),
  label: (.msg.label | test("^[a-z]+$")),
  update: {inputs: [{id: 1}, {id: 2}, {id: 2, status: "old"}], alarms: [{id: 1}, {id: 3}]}
})";
const std::string kMeta = R"({"bitmask":{
  "digital": {"field": "din", "bits": [{"update": "inputs", "id": 1, "shift": 0},
                                       {"update": "inputs", "id": 2, "shift": 3}]},
  "analogue": {"field": "ain", "bits": [{"update": "alarms", "id": 1, "shift": 1},
                                        {"update": "inputs", "id": 1, "shift": 64}]}}})";

// The lookup reports the device unknown, create answers DeviceId 42, and 42 is then registered.
// The ready text has sorted keys, and time 1700000000.9 is truncated to 1700000000 and multiplied
// by 1000. "21.5" passes `valid` and becomes a number, and "abc" matches the regex.
TEST_F(TessardParse, UnknownDeviceIsCreatedAndTheReadyMessageStored) {
  peer_.AnswerResult(IotRoute::kDeviceCreate, Record{{"DeviceId", 42}});
  define(kProgram, kMeta);
  std::string id;
  ASSERT_TRUE(
      parsePayload(R"({"time":1700000000.9,"temp":"21.5","label":"abc","din":12,"ain":-2})", &id));
  EXPECT_EQ(stateOf(id), 8);
  // din 12 is binary 1100: bit 0 is clear and bit 3 is set, matching status false on input 1 and
  // true on both input 2 entries.
  EXPECT_EQ(readyOf(id),
            R"({"label":true,"serial":"dev-1","temperature":21.5,"time":"1700000000000",)"
            R"("update":{"alarms":[{"alert":true,"id":1},{"id":3}],)"
            R"("inputs":[{"alert":true,"id":1,"status":false},{"id":2,"status":true},)"
            R"({"id":2,"status":true}]}})");
  const auto created = bodies(IotRoute::kDeviceCreate);
  ASSERT_EQ(created.size(), 1u);
  // The whole create body the platform service sends is compared, with the serial as both name and
  // euid.
  EXPECT_EQ(created[0], nlohmann::json::parse(R"({"DeviceId":null,"DeviceName":"dev-1",)"
                                              R"("DeviceType":8,"DeviceCommunication":4,)"
                                              R"("euid":"dev-1"})"));
  EXPECT_EQ(bodies(IotRoute::kDeviceRegistered),
            std::vector<nlohmann::json>{nlohmann::json::parse(R"({"DeviceId":42})")});
  // The device is looked up once. No activity is logged, because 1700000000.9 is not past now +
  // 300.
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kDeviceLookup).size(), 1u);
  EXPECT_TRUE(peer_.RequestsOf(IotRoute::kDeviceActivity).empty());

  // The expected message uses the same local-zone formatting as the worker.
  const auto parsed = log_.WithMessage(id + " - Parse message " + [&] {
    auto row = store_->FindById(id);
    return base::FormatDisplay(base::InZone(*row->CreatedAt, base::Zone::Local()));
  }());
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0]["serial"], "dev-1");
  EXPECT_EQ(parsed[0]["level"], "info");
  // The alarm lines also carry the serial.
  ASSERT_EQ(log_.WithMessage("Digital alarms: 12").size(), 1u);
  EXPECT_EQ(log_.WithMessage("Digital alarms: 12")[0]["serial"], "dev-1");
  EXPECT_EQ(log_.WithMessage("Analogue alarms: -2").size(), 1u);
  // The missing-meta warning must not appear, because meta is given here.
  EXPECT_TRUE(log_.WithMessage("No meta device definition found").empty());
}

TEST_F(TessardParse, KnownDeviceIsNotCreatedAndAMissingProgramIsTheIdentity) {
  // The added device makes the lookup say "known". The profile has no "up", so the stored text is
  // the jq input itself: sorted keys, and a time equal to the creation second × 1000, since the
  // payload has no time.
  peer_.AddDevice("dev-1", 7);
  peer_.AnswerResult(IotRoute::kDeviceProfile, Record{{"profile", "p"}});
  std::string id;
  ASSERT_TRUE(parsePayload(R"({"b":1,"a":[2]})", &id));
  EXPECT_EQ(readyOf(id), R"({"meta":{"serial":"dev-1","time":")" +
                             std::to_string(unixSecondsOf(id) * 1000) +
                             R"("},"msg":{"a":[2],"b":1}})");
  EXPECT_TRUE(peer_.RequestsOf(IotRoute::kDeviceCreate).empty());
  EXPECT_TRUE(peer_.RequestsOf(IotRoute::kDeviceRegistered).empty());
  // The missing meta is warned about once, at warn level.
  const auto warned = log_.WithMessage("No meta device definition found");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "warn");
  const auto generated = log_.WithMessage("Generating timestamp");
  ASSERT_EQ(generated.size(), 1u);
  // The timestamp note is logged without the serial.
  EXPECT_FALSE(generated[0].contains("serial"));

  // null is an object here: the intake sends it to this job.
  ASSERT_TRUE(parsePayload("null", &id));
  // The program receives msg null unchanged.
  EXPECT_NE(readyOf(id).find(R"("msg":null)"), std::string::npos) << readyOf(id);
}

// Each case arranges the peer, then checks the FAIL text, that the row stayed at state 6 and, when
// given, that the error line was logged once at error level with the serial.
TEST_F(TessardParse, FailuresLeaveTheRowParsing) {
  struct Case {
    std::string name;
    std::function<void(TessardPlatformPeer&)> arrange;
    std::string payload;
    std::string error;
    std::string line;  // the error record before the failure, if any
  } cases[] = {
      {"lookup 500", [](auto& p) { p.Answer(IotRoute::kDeviceLookup, {.status = 500}); }, "{}",
       "failed retrieve from quarn: failed execute device retrieval",
       "Failed to retrieve device from Quarn."},
      {"create without id",
       [](auto& p) { p.AnswerResult(IotRoute::kDeviceCreate, Record::object()); }, "{}",
       "failed create device", "Failed to create device."},
      {"create 500", [](auto& p) { p.Answer(IotRoute::kDeviceCreate, {.status = 500}); }, "{}",
       "failed create device", "Failed to create device."},
      {"profile 500",
       [](auto& p) {
         // From this case on the device is known, so the failure comes from the definition step.
         p.AddDevice("dev-1", 7);
         p.Answer(IotRoute::kDeviceProfile, {.status = 500});
       },
       "{}", "failed retrieve definition",
       "Error retrieving definition for job. [failed retireve device profile]"},
      {"up not base64",
       [](auto& p) {
         p.AddDevice("dev-1", 7);
         p.AnswerResult(IotRoute::kDeviceProfile, Record{{"up", "!!"}});
       },
       "{}", "failed retrieve definition",
       "Error retrieving definition for job. [illegal base64 data at input byte 0]"},
      {"program does not parse",
       [](auto& p) {
         // "{" does not parse, so the job fails before the payload is looked at, and no log line
         // is asserted.
         p.AddDevice("dev-1", 7);
         p.AnswerResult(IotRoute::kDeviceProfile, Record{{"up", base::Base64Encode("{")}});
       },
       "{}", "failed parse definition", ""},
      {"payload a list",
       [](auto& p) {
         // "." compiles, so the refusal comes from the payload "[1]", which is not an object.
         p.AddDevice("dev-1", 7);
         p.AnswerResult(IotRoute::kDeviceProfile, Record{{"up", base::Base64Encode(".")}});
       },
       "[1]", "failed unmarshal message", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (IotRoute r :
         {IotRoute::kDeviceLookup, IotRoute::kDeviceCreate, IotRoute::kDeviceProfile}) {
      peer_.Reset(r);
    }
    c.arrange(peer_);
    // The log is cleared so each case's error line is counted alone.
    log_.Clear();
    std::string id;
    auto status = parsePayload(c.payload, &id);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), c.error);
    EXPECT_EQ(stateOf(id), 6);
    if (!c.line.empty()) {
      const auto lines = log_.WithMessage(c.line);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0]["level"], "error");
      EXPECT_EQ(lines[0]["serial"], "dev-1");
    }
  }
  // This check runs after the loop because the log is cleared per case and the payload-list case
  // comes last. The line holds the raw payload and the reader's error.
  EXPECT_EQ(log_.WithMessage("Failed to parse payload JSON: | [1] | - [json: cannot unmarshal "
                             "array into an object]")
                .size(),
            1u);
}

// Every text that is not a JSON object or null fails the same way: a list, a bare number, cut-off
// or trailing text, nan, an out-of-range number, an empty text and a string.
TEST_F(TessardParse, PayloadsThatAreNotObjectsAreRefused) {
  peer_.AddDevice("dev-1", 7);
  define(".");
  for (const std::string payload :
       {"[1]", "5", "{\"a\":", "nan", "{\"a\":1e400}", "", "\"x\"", "{\"a\":1} x"}) {
    SCOPED_TRACE(payload);
    auto status = parsePayload(payload);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), "failed unmarshal message");
  }
  // A stray byte inside a text is read as U+FFFD.
  std::string id;
  ASSERT_TRUE(parsePayload("{\"s\":\"a\xff\"}", &id));
  // EF BF BD are the UTF-8 bytes of U+FFFD in the stored text.
  EXPECT_NE(readyOf(id).find("\"s\":\"a\xEF\xBF\xBD\""), std::string::npos) << readyOf(id);
}

// "foo" parses but does not compile. The job therefore passes the payload and the time rule,
// reports 1700000301 (301 s past now) to the activity log, and only then fails.
TEST_F(TessardParse, TimeFromTheFutureIsReportedOnEveryRunEvenWhenTheProgramFailsLater) {
  peer_.AddDevice("dev-1", 7);
  define("foo");
  std::string id;
  auto status = parsePayload(R"({"time":1700000301})", &id);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(),
            "failed compile jq: jq: error: foo/0 is not defined at <top-level>, line 1:");
  EXPECT_EQ(stateOf(id), 6);
  const auto activity = peer_.RequestsOf(IotRoute::kDeviceActivity);
  ASSERT_EQ(activity.size(), 1u);
  // F goes out in whole seconds, as JSON text inside meta.
  EXPECT_EQ(activity[0].body, R"({"code":"device.future.message","meta":"{\"time\":1700000301}"})");
  const auto future = log_.WithMessage("Event time was in the future");
  ASSERT_EQ(future.size(), 1u);
  EXPECT_EQ(future[0]["level"], "error");
  EXPECT_FALSE(future[0].contains("serial"));
  // Nothing else was logged for the compile error.
  EXPECT_EQ(log_.AllText().find("is not defined"), std::string::npos);

  // Running the same row again sends a second report.
  ASSERT_FALSE(parse({id}));
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kDeviceActivity).size(), 2u) << "once per run";

  // The activity log's answer does not matter.
  define(".");
  peer_.Answer(IotRoute::kDeviceActivity, {.status = 500});
  // 1e300 is past now, so T becomes now × 1000 and F saturates at the 64-bit maximum. The payload
  // itself keeps 1e+300.
  ASSERT_TRUE(parsePayload(R"({"time":1e300})", &id));
  EXPECT_EQ(readyOf(id), R"({"meta":{"serial":"dev-1","time":"1700000000000"},)"
                         R"("msg":{"time":1e+300}})");
  EXPECT_EQ(peer_.RequestsOf(IotRoute::kDeviceActivity).back().body,
            R"({"code":"device.future.message","meta":"{\"time\":9223372036854775807}"})");

  // Exactly now + 300 is not in the future, so the time is kept as 1700000300000.
  ASSERT_TRUE(parsePayload(R"({"time":1700000300})", &id));
  EXPECT_NE(readyOf(id).find(R"("time":"1700000300000")"), std::string::npos);
  // A text time falls back to the creation time and logs the fallback note.
  ASSERT_TRUE(parsePayload(R"({"time":"x"})", &id));
  EXPECT_EQ(log_.WithMessage("Fallback to generating timestamp").size(), 1u);
}

TEST_F(TessardParse, DataLineOnlyAtTheDebugLevel) {
  peer_.AddDevice("dev-1", 7);
  define(".");
  ::testing::internal::CaptureStdout();
  // The Data line is the jq input with sorted keys: time 5 appears in meta as "5000", and msg
  // keeps the payload.
  ASSERT_TRUE(parsePayload(R"({"time":5,"b":1})"));
  EXPECT_EQ(
      ::testing::internal::GetCapturedStdout(),
      "Data [{\"meta\":{\"serial\":\"dev-1\",\"time\":\"5000\"},\"msg\":{\"b\":1,\"time\":5}}]\n");
  // Above the debug level no dump is built or printed.
  base::log::SetLevel(base::log::Level::kInfo);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(parsePayload(R"({"time":5})"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(TessardParse, HandledMessageAndBadArgumentsEndAsInEveryMessageJob) {
  std::string id = addRow(3, "{}");
  // Completing the row first means the job finds no live row and ends successfully with the
  // "already handled" line.
  ASSERT_TRUE(store_->Completed(id));
  ASSERT_TRUE(parse({id}));
  EXPECT_EQ(log_.WithMessage("Message was nil, already handled for job [" + id + "]").size(), 1u);
  // An empty argument list and a non-string id both fail on the argument before any platform
  // request.
  for (const nlohmann::json& args : {nlohmann::json::array(), nlohmann::json::array({5})}) {
    auto status = parse(args);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), "argument jobId expected type string");
  }
  EXPECT_TRUE(peer_.Requests().empty());
}

// What the program yields, output by output (TessardJq's output cases need the store, whose
// Ready refuses more than 4096 bytes).
class TessardJq : public TessardParse {};

// Each program runs on {"time":5} for a known device, with meta "{}". An output over Ready's limit
// is skipped. An error after a stored output is never reached, while an error after a skipped one
// fails the job. NaN is logged and skipped, Inf fails when nothing follows, and `input` finds no
// further input. env is empty, and a program of only definitions yields the input itself.
TEST_F(TessardJq, FirstOutputThatStoresWins) {
  peer_.AddDevice("dev-1", 7);
  // 5000 "x" characters put this object over Ready's 4096 bytes, so the next output is tried.
  const std::string big = R"({big: ("x" * 5000)})";
  struct Case {
    std::string program;
    std::string error;  // empty: stored
    std::string ready;
    std::string line;
  } cases[] = {
      {"{n:1}, {n:2}", "", R"({"n":1})", ""},
      {big + ", {n:2}", "", R"({"n":2})", ""},
      {R"({n:1}, error("late"))", "", R"({"n":1})", ""},
      {big + R"(, error("late"))", "failed parse message", "", "JQ parsed an error. [late]"},
      {R"(error({"a":1}))", "failed parse message", "", R"(JQ parsed an error. [{"a":1}])"},
      {"empty", "failed parse message", "", ""},
      {"1", "failed parse message: jq output is not an object", "", ""},
      {"{x: nan}, {n:2}", "", R"({"n":2})", "Failed to marshal JSON. json: unsupported value: NaN"},
      {"{x: infinite}", "failed parse message", "",
       "Failed to marshal JSON. json: unsupported value: +Inf"},
      {"input", "failed parse message", "", "JQ parsed an error. [break]"},
      {"{env: env, e: $ENV}", "", R"({"e":{},"env":{}})", ""},
      {"def f: 1;", "", R"({"meta":{"serial":"dev-1","time":"5000"},"msg":{"time":5}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    define(c.program);
    log_.Clear();
    std::string id;
    auto status = parsePayload(R"({"time":5})", &id);
    // An empty expected error means the case must store its output and reach state 8.
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().Text();
      EXPECT_EQ(readyOf(id), c.ready);
      EXPECT_EQ(stateOf(id), 8);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Text(), c.error);
      EXPECT_EQ(stateOf(id), 6);
      EXPECT_EQ(readyOf(id), "");
    }
    if (!c.line.empty()) {
      const auto lines = log_.WithMessage(c.line);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0]["level"], "error");
      EXPECT_EQ(lines[0]["serial"], "dev-1");
    }
  }
}

// A definition that overflows the stack or floods memory takes down the jq runner of its
// job, not the worker: the job fails with how the runner ended, and the next job is served.
TEST_F(TessardParse, ADefinitionThatTakesItsRunnerDownFailsOnlyItsOwnJob) {
  // 1500000 nested arrays end the runner with signal 11. Doubling "x" 40 times would need 2^40
  // bytes, so that runner ends out of memory.
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"reduce range(1500000) as $i (0; [.]) | length | {n: .}",
       "failed parse message: jq program ended: killed by signal 11"},
      {R"(reduce range(40) as $i ("x"; . + .) | {n: length})",
       "failed parse message: jq program ended: out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    define(c.program);
    std::string id;
    auto failed = parsePayload(R"({"temp":"1"})", &id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), c.error);
    EXPECT_EQ(stateOf(id), 6);

    // The full definition runs right after each crash to show that the next job gets a working
    // runner.
    define(kProgram, kMeta);
    auto next = parsePayload(R"({"temp":"21.5","label":"abc","din":1,"ain":0})", &id);
    EXPECT_TRUE(next) << next.error().Text();
    EXPECT_EQ(stateOf(id), 8);
  }
}

}  // namespace
}  // namespace tessard::worker
