/*
 * Runs one script against one workflow per call. Execute passes run through GuardedResult, so a
 * thrown exception becomes an error status, and it logs each failure once. run builds a new
 * workflow record and binds it as the global `alarm`. It offers the standard modules plus "quarn",
 * built over the engine's two services, then compiles under the memory bound and runs under a
 * watchdog. afterRun and the "Executed" line follow only a run that succeeded.
 */
#include "vellord/script/engine.h"

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/parse.h"
#include "base/stdout_lines.h"
#include "tengo/stdlib.h"
#include "vellord/script/guard.h"
#include "vellord/script/module.h"
#include "vellord/script/objects.h"
#include "vellord/script/run_watchdog.h"

namespace vellord::script {

TengoScriptingEngine::TengoScriptingEngine(quarn::INotificationService* forwardService,
                                           quarn::IAlarmService* alarmService,
                                           EngineOptions options)
    : forwardService_(forwardService), alarmService_(alarmService), options_(std::move(options)) {}

base::Status TengoScriptingEngine::Execute(std::string_view script,
                                           const quarn::Workflow& workflow) {
  // A thrown std::bad_alloc comes back here as the error "out of memory", so Execute itself never
  // throws.
  base::Status status = GuardedResult([&] { return run(script, workflow); });
  if (!status) {
    base::log::Logger().Error({base::log::Str("engine", "tengo")}, "Could not execute script. [{}]",
                              status.error());
  }
  return status;
}

base::Status TengoScriptingEngine::run(std::string_view script, const quarn::Workflow& workflow) {
  // Trigger time, device and suppression are copied into a new record, so the record bound as
  // `alarm` is not the caller's workflow object.
  auto record = std::make_shared<quarn::Workflow>();
  record->TriggeredOn = workflow.TriggeredOn;
  record->Device = workflow.Device;
  record->Nodes = workflow.Nodes;  // the caller's node records themselves
  record->Suppression = workflow.Suppression;

  tengo::Script source{std::string(script)};
  source.Add("alarm", tengo::New<TengoWorkflow>(std::move(record)));
  tengo::StdlibOptions stdlib;
  stdlib.output = [](std::string_view text) { base::Print(text); };
  stdlib.protect_host = true;
  tengo::ModuleMap modules = tengo::StandardModules(stdlib);
  // The builder captures the two service pointers by value, not the engine, and passes them on as
  // they are, null included.
  modules.AddBuiltin("quarn",
                     tengo::ModuleBuild([forward = forwardService_, alarms = alarmService_] {
                       return QuarnModule(forward, alarms);
                     }));
  source.SetImports(std::move(modules));
  // Set before Compile so the limit covers the whole run.
  source.SetMemoryLimit(options_.memoryBound);

  auto compiled = source.Compile();
  if (!compiled) return base::Fail(compiled.error());
  base::Status ran;
  {
    RunWatchdog::Watch watch(RunWatchdog::Process(), **compiled, options_.runBound);
    ran = (*compiled)->Run();
    // Only a failed run on which the watch fired is reported as a timeout, replacing the
    // interpreter's own abort error. A run that succeeded keeps its success.
    if (watch.End() && !ran) {
      // With runBound 200ms this reads "script run timed out after 200ms".
      return base::Fail(
          base::Errorf("script run timed out after {}", base::FormatDuration(options_.runBound)));
    }
  }
  if (!ran) return ran;
  // Called while `compiled` still holds the script's globals.
  if (options_.afterRun) options_.afterRun(**compiled);
  base::PrintLine("Executed alarm script ({} bytes)", script.size());
  return base::Ok();
}

}  // namespace vellord::script
