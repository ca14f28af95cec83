// Script: µs per Execute of TengoScriptingEngine (a fresh interpreter, module "quarn" and
// global `alarm` per message) for an empty script and the reference script, over a workflow
// of 5 nodes of 3 alarms, with services that do nothing. The baseline runs the same reference
// script on a plain tengo::Script with the same standard modules, `alarm` a plain map of the
// same shape made anew per message, and a "quarn" module of host functions of the same names
// that do nothing (findNode hands back the node the engine's would find).

#include "bench/vellord/script_bench.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/stdout_lines.h"
#include "bench/vellord/workflow_bench.h"
#include "tengo/host_value.h"
#include "tengo/module_args.h"
#include "tengo/script.h"
#include "tengo/stdlib.h"
#include "vellord/quarn/workflow.h"
#include "vellord/script/engine.h"

namespace vellord_bench {

// Both the engine and the bare benchmark run this text, so every quarn function and alarm field it
// uses must also exist in plainQuarn and plainAlarm.
const char* const kReferenceScript = R"(quarn := import("quarn")
fmt := import("fmt")
times := import("times")
hour := times.time_hour(alarm.TriggeredOn)
door := quarn.findNode(alarm, "door", 3)
if door != undefined {
  door.NextAlarmState = hour >= 0
  door.NextAlarmSeverity = fmt.sprintf("%s-%d", "CRITICAL", len(door.Alarms))
  quarn.updateNodeAlarm(door, door.Alarms[0])
}
for n in alarm.Nodes {
  if n.AlarmState && n.Type == "door" {
    n.NextAlarmSeverity = "MAJOR"
  }
}
quarn.createAlarm(alarm)
)";

// The function-local static is built on the first call, and the returned pointer stays valid until
// exit.
const char* ReferenceWorkflow() {
  static const std::string text = WorkflowText(5);
  return text.c_str();
}

namespace {

using vellord::quarn::Workflow;

// Always reports that the lock is not in use, and Create succeeds without keeping anything.
class NoAlarms final : public vellord::quarn::IAlarmService {
 public:
  base::Result<bool> CheckLockInUse(const std::string&,
                                    const vellord::quarn::WorkflowTime&) override {
    return false;
  }
  base::Status Create(const Workflow&) override { return base::Ok(); }
};

class NoForward final : public vellord::quarn::INotificationService {
 public:
  base::Status Notify(const std::string&, const Workflow&) override { return base::Ok(); }
};

// The workflow is parsed once, outside the loop, so each iteration times only building the engine
// and one Execute. The first failure skips the benchmark and ends it. Script/empty passes an empty
// string_view.
void engine(benchmark::State& state, std::string_view script) {
  auto workflow = vellord::quarn::ReadWorkflow(ReferenceWorkflow());
  if (!workflow) {
    state.SkipWithError(workflow.error().Text().c_str());
    return;
  }
  NoAlarms alarms;
  NoForward forward;
  for (auto _ : state) {
    vellord::script::TengoScriptingEngine e(&forward, &alarms);
    if (auto st = e.Execute(script, *workflow); !st) {
      state.SkipWithError(st.error().Text().c_str());
      return;
    }
  }
}

// The workflow as plain maps, as a host without object kinds would hand it over.
tengo::Value plainAlarm(const Workflow& w) {
  // Builds a MapObj from the key/value pairs; the values are moved in.
  auto map = [](std::vector<std::pair<std::string, tengo::Value>> entries) {
    tengo::ValueMap m;
    for (auto& [k, v] : entries) m.Set(k, std::move(v));
    return tengo::New<tengo::MapObj>(std::move(m));
  };
  auto time = [](const vellord::quarn::WorkflowTime& t) {
    // A zero time becomes a default TimeValue, so Zoned() is only dereferenced for set times.
    return t.IsZero() ? tengo::New<tengo::TimeObj>(tengo::TimeValue{})
                      : tengo::TimeValueOf(*t.Zoned());
  };
  auto text = [](const std::optional<std::string>& s) {
    // An absent optional becomes a default-constructed Value.
    return s ? tengo::NewString(*s) : tengo::Value();
  };
  std::vector<tengo::Value> nodes;
  for (const auto& n : *w.Nodes) {
    std::vector<tengo::Value> alarms;
    for (const auto& a : *n->Alarms) {
      alarms.push_back(
          map({{"Time", time(a->Time)},
               {"State", tengo::NewString(a->State)},
               {"Category", tengo::NewString(a->Category)},
               {"Severity", text(a->Severity)},
               {"MessageId", a->MessageId ? tengo::Value::Int(*a->MessageId) : tengo::Value()},
               {"MessageType", text(a->MessageType)}}));
    }
    // NextAlarmState starts as a default Value, as the script sets it.
    nodes.push_back(map({{"Id", tengo::Value::Int(n->Id)},
                         {"Number", tengo::Value::Int(n->Number)},
                         {"Type", tengo::NewString(n->Type)},
                         {"Label", tengo::NewString(n->Label)},
                         {"Alarms", tengo::New<tengo::ArrayObj>(std::move(alarms))},
                         {"AlarmState", tengo::Value::Bool(n->AlarmState)},
                         {"AlarmSeverity", text(n->AlarmSeverity)},
                         {"NextAlarmState", tengo::Value()},
                         {"NextAlarmSeverity", text(n->NextAlarmSeverity)}}));
  }
  tengo::Value device = map({{"Id", tengo::Value::Int(w.Device.Id)},
                             {"Type", tengo::Value::Int(w.Device.Type)},
                             {"Label", tengo::NewString(w.Device.Label)},
                             {"Revision", tengo::Value::Int(w.Device.Revision.value_or(0))}});
  return map({{"TriggeredOn", time(w.TriggeredOn)},
              {"Device", std::move(device)},
              {"Nodes", tengo::New<tengo::ArrayObj>(std::move(nodes))},
              {"AlarmState", tengo::Value::Int(w.Device.Id)}});
}

// Six functions do nothing and return a default Value. findNode ignores its other arguments and
// returns element 2 of the alarm's Nodes, so the alarm must be a map with at least 3 nodes; the
// reference workflow has 5.
tengo::ModuleAttrs plainQuarn() {
  tengo::ModuleAttrs attrs;
  auto none = [](std::span<const tengo::Value>) -> base::Result<tengo::Value> {
    return tengo::Value();
  };
  for (const char* name : {"searchForNode", "deleteNodeAlarm", "clearNodeAlarms", "updateNodeAlarm",
                           "createAlarm", "forwardAlarm"}) {
    tengo::AddFunction(attrs, name, none);
  }
  tengo::AddFunction(attrs, "findNode",
                     [](std::span<const tengo::Value> args) -> base::Result<tengo::Value> {
                       const auto* m = args[0].As<tengo::MapObj>();
                       // Find's result is used without a check, so "Nodes" must be present.
                       const auto* nodes = m->items.Find("Nodes")->As<tengo::ArrayObj>();
                       return nodes->items[2];
                     });
  return attrs;
}

// Each iteration rebuilds the plain alarm, the standard modules and the quarn module, and compiles
// and runs the script, so conversion and compilation are timed just as the engine's per-message
// work is.
void bare(benchmark::State& state) {
  auto workflow = vellord::quarn::ReadWorkflow(ReferenceWorkflow());
  if (!workflow) {
    state.SkipWithError(workflow.error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    tengo::Script s{std::string(kReferenceScript)};
    s.Add("alarm", plainAlarm(*workflow));
    tengo::StdlibOptions stdlib;
    // Output goes through base::Print, so the sink set in RegisterScriptBenchmarks drops it.
    stdlib.output = [](std::string_view text) { base::Print(text); };
    tengo::ModuleMap modules = tengo::StandardModules(stdlib);
    modules.AddBuiltin("quarn", tengo::ModuleBuild(plainQuarn));
    s.SetImports(std::move(modules));
    auto compiled = s.Compile();
    if (!compiled) {
      state.SkipWithError(compiled.error().Text().c_str());
      return;
    }
    if (auto st = (*compiled)->Run(); !st) {
      state.SkipWithError(st.error().Text().c_str());
      return;
    }
  }
}

}  // namespace

// The first ratio lets the engine take at most twice bare's time per message. The second requires
// the empty script to take no longer than the reference script. The names must match the
// registered benchmarks.
const Ratio kScriptRatios[2] = {
    {"reference / bare", "Script/reference", "Script/bare", Metric::kMicros, 2.0, true},
    {"empty / reference", "Script/empty", "Script/reference", Metric::kMicros, 1.0, true},
};

void RegisterScriptBenchmarks() {
  // The scripts' lines and the engine's line after each run go nowhere.
  base::SetPrintSink([](std::string_view) {});
  // The engine benchmark takes the script as an extra argument; these names are what kScriptRatios
  // refers to.
  benchmark::RegisterBenchmark("Script/empty", engine, std::string_view())
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Script/reference", engine, std::string_view(kReferenceScript))
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Script/bare", bare)->Unit(benchmark::kMicrosecond);
}

}  // namespace vellord_bench
