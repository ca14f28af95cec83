#pragma once

// The built-in module "quarn" of the alarm-logic scripts: seven named host functions, so the
// interpreter reports them as "user-function:<name>".
//
//   searchForNode(device, nodeType, nodeNumber)  a detached node from the platform's database,
//                                                or undefined
//   findNode(alarm, nodeType, nodeNumber)        the first node of the workflow's own list with
//                                                that type and number, live, or undefined
//   deleteNodeAlarm(node, index)                 removes one alarm of the node
//   clearNodeAlarms(node)                        leaves the node an empty alarm list
//   updateNodeAlarm(node, alarm)                 makes that alarm record the node's only alarm
//   createAlarm(workflow)                        posts the workflow to the platform
//   forwardAlarm(routingKey, workflow)           publishes the workflow on the exchange
//
// Arguments beyond those listed are ignored; texts and integers must be exactly string and
// int values. A missing argument fails the run with "index out of bounds" and one of another
// kind with the interpreter's invalid-argument-type error ("invalid type for argument
// 'alarm' in call to 'user-function:findNode': expected TengoWorkflow, found
// TengoWorkflowDevice"). The lines the functions print go to standard output through
// base/stdout_lines.h, as the script's own fmt.print* output does, so they keep program order.
//
// The functions are made for one run and used on its thread. The services and the database
// wrapper they reach are thread-safe and must outlive the run. No function throws.

#include "base/error.h"
#include "tengo/modules.h"
#include "vellord/quarn/alarm_service.h"
#include "vellord/quarn/notification_service.h"

namespace vellord::script {

inline const base::Error ErrForwardServiceRequired{"forward service required"};
inline const base::Error ErrAlarmServiceRequired{"alarm service required"};

// The module's functions, bound to the two services; either may be null, and the function
// that needs it then fails with its "required" error.
[[nodiscard]] tengo::ModuleAttrs QuarnModule(quarn::INotificationService* forwardService,
                                             quarn::IAlarmService* alarmService);

}  // namespace vellord::script
