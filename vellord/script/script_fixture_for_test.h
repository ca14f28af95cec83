#pragma once

// What the script tests share: a sample workflow, and a fixture that runs a script through
// the engine with recording services, catching standard output and log records.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/stdout_lines.h"
#include "tengo/value_ops.h"
#include "tests/support/log_capture.h"
#include "vellord/quarn/fakes_for_test.h"
#include "vellord/quarn/workflow.h"
#include "vellord/script/engine.h"

namespace vellord::script {

// A device of type 7 with three nodes: DOOR 1 (three alarms), TEMP 2 (a pending change, no
// alarm list) and DOOR 1 again (an empty list); a trigger time at +01:00 and a suppression.
inline constexpr std::string_view kSampleWorkflow =
    R"({"triggeredOn":"2021-03-04T06:06:07+01:00","device":{"id":42,"label":"Dock 7","type":7},)"
    R"("nodes":[{"id":1,"label":"Door","alarmState":true,"alarmSeverity":"CRITICAL","number":1,)"
    R"("type":"DOOR","defaultAlarms":null,"alarms":[)"
    R"({"state":"A","time":"2021-03-04T05:00:00Z","category":"c1","messageId":11,)"
    R"("messageType":"t"},)"
    R"({"state":"B","severity":"LOW","time":"2021-03-04T05:00:01.5+02:00","category":"c2"},)"
    R"({"state":"C","time":"2021-03-04T05:00:02Z","category":"c3"}]},)"
    R"({"id":2,"label":"Temp","alarmState":false,"nextAlarmState":true,)"
    R"("nextAlarmSeverity":"HIGH","number":2,"type":"TEMP","defaultAlarms":true,"alarms":null},)"
    R"({"id":3,"label":"Door 2","alarmState":false,"number":1,"type":"DOOR","defaultAlarms":null,)"
    R"("alarms":[]}],"suppression":{"id":9,"suppressed":true}})";

[[nodiscard]] inline quarn::Workflow SampleWorkflow() {
  auto w = quarn::ReadWorkflow(kSampleWorkflow);
  EXPECT_TRUE(w) << w.error().Text();
  return w ? std::move(*w) : quarn::Workflow{};
}

struct Outcome {
  std::string error;               // the run's error text; "" on success
  std::string out;                 // standard output, without the engine's line after a run
  std::string executedLine;        // that line, "" after a failed run
  std::vector<std::string> posts;  // the JSON of the workflows posted
  // The globals named in `read`, each as "TYPE VALUE" (VALUE its printed form).
  std::map<std::string, std::string> globals;
};

// Runs scripts through the engine with recording services, catching standard output (one
// runner at a time: it owns the process's print sink) and log records.
class ScriptRunner {
 public:
  ScriptRunner() {
    base::SetPrintSink([this](std::string_view text) {
      std::lock_guard lock(mu_);
      printed_ += text;
    });
  }
  ~ScriptRunner() { base::SetPrintSink({}); }
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Runs `script` over `workflow` with the recording services (or none, with `withServices`
  // false) and reads back the globals `read`.
  Outcome RunScript(std::string_view script, const quarn::Workflow& workflow,
                    std::vector<std::string> read = {}, EngineOptions options = {},
                    bool withServices = true) {
    {
      std::lock_guard lock(mu_);
      printed_.clear();
    }
    Outcome o;
    options.afterRun = [&](const tengo::Compiled& c) {
      for (const auto& name : read) {
        auto v = c.Get(name);
        if (!v) continue;
        auto text = tengo::StringForm(*v);
        o.globals[name] = tengo::TypeName(*v) + " " + (text ? *text : "?");
      }
    };
    const size_t before = alarms_.Posts().size();
    TengoScriptingEngine engine(withServices ? &forward_ : nullptr,
                                withServices ? &alarms_ : nullptr, std::move(options));
    if (auto st = engine.Execute(script, workflow); !st) o.error = st.error().Text();
    auto posts = alarms_.Posts();
    o.posts.assign(posts.begin() + static_cast<std::ptrdiff_t>(before), posts.end());
    std::lock_guard lock(mu_);
    o.out = printed_;
    constexpr std::string_view kExecuted = "Executed alarm script (";
    if (auto at = o.out.rfind(kExecuted); at != std::string::npos) {
      o.executedLine = o.out.substr(at);
      o.out.erase(at);
    }
    return o;
  }
  Outcome RunScript(std::string_view script, std::vector<std::string> read = {}) {
    return RunScript(script, SampleWorkflow(), std::move(read));
  }

  test_support::LogCapture log_;
  quarn::RecordingAlarmService alarms_;
  quarn::RecordingNotificationService forward_;

 private:
  std::mutex mu_;
  std::string printed_;
};

class EngineFixture : public ::testing::Test, public ScriptRunner {};

// "Runtime Error: TEXT\n\tat (main):" with the position left out: TEXT, or the whole error
// when it is not so framed.
[[nodiscard]] inline std::string RuntimeText(const std::string& error) {
  constexpr std::string_view kHead = "Runtime Error: ";
  constexpr std::string_view kAt = "\n\tat (main):";
  if (!error.starts_with(kHead)) return error;
  const size_t at = error.find(kAt);
  if (at == std::string::npos) return error;
  return error.substr(kHead.size(), at - kHead.size());
}

}  // namespace vellord::script
