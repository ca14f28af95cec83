#pragma once

// TengoScriptingEngine: runs one alarm-logic script against one workflow in a fresh instance
// of the interpreter. The script sees the workflow as the global `alarm` (a TengoWorkflow,
// objects.h) and may import every standard module and "quarn" (module.h); files cannot be
// imported. What the script posts or publishes is the outcome; the engine posts nothing.
//
//   TengoScriptingEngine engine(forwardService, alarmService);
//   if (auto st = engine.Execute(script, workflow); !st) ...  // "Runtime Error: TODO\n\tat ..."
//
// The run's workflow is a new record with the caller's trigger time, device and suppression
// and the caller's very node records, so whatever the script changes in a node or an alarm is
// changed in the caller's workflow. Nothing else survives a run.
//
// Scripts run with the daemon's rights but cannot end, signal or change its process: what
// would (os.exit, os.chdir, os.setenv, os.unsetenv, os.clearenv, a file's chdir, signalling
// or waiting for a process the run did not start) fails the run with "NAME is not allowed".
// A run that has not ended after the bound (60 s unless told) is aborted and fails with
// "script run timed out after 1m0s", also while it waits in a module function (a FIFO or
// device being opened, a file or a command's output being read, a process being waited
// for). A run whose values grow past the memory bound (256 MiB unless told) ends with the
// interpreter's "out of memory" runtime error. Standard output (fmt.print*, the module's lines and the
// line "Executed alarm script (N bytes)" after a run that succeeded) goes through
// base/stdout_lines.h in program order. A failure is logged once, as the error record "Could
// not execute script. [<error>]" with the field "engine":"tengo".
//
// Execute runs the script on the calling thread and returns when it has ended; it throws
// nothing. An engine may be used for several runs, one at a time per thread; the services
// must outlive it and be safe to call from the thread that runs Execute.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "tengo/script.h"
#include "vellord/quarn/alarm_service.h"
#include "vellord/quarn/notification_service.h"

namespace vellord::script {

// The most a run's values may hold, as the interpreter counts them: ample for alarm logic,
// and far from what would take the daemon down.
inline constexpr size_t kRunMemoryBound = size_t{256} << 20;

struct EngineOptions {
  // How long a run may take before it is aborted.
  std::chrono::nanoseconds runBound = std::chrono::seconds(60);
  // The memory a run may hold.
  size_t memoryBound = kRunMemoryBound;
  // For tests: called on the run's thread after a run that succeeded, before its values go,
  // to read the script's globals back.
  std::function<void(const tengo::Compiled&)> afterRun;
};

class TengoScriptingEngine {
 public:
  // Either service may be null: the module function that needs it then fails the run.
  TengoScriptingEngine(quarn::INotificationService* forwardService,
                       quarn::IAlarmService* alarmService, EngineOptions options = {});

  [[nodiscard]] base::Status Execute(std::string_view script, const quarn::Workflow& workflow);

 private:
  [[nodiscard]] base::Status run(std::string_view script, const quarn::Workflow& workflow);

  quarn::INotificationService* const forwardService_;
  quarn::IAlarmService* const alarmService_;
  const EngineOptions options_;
};

}  // namespace vellord::script
