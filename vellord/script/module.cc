/*
 * Builds the "quarn" module's table of host functions. Each function reads its arguments through
 * ObjectArg, TextArg or IntArg. A missing argument fails with index out of bounds, and one of the
 * wrong kind fails with the invalid-argument-type error. Safe wraps every function in
 * GuardedResult, so no exception reaches the interpreter. createAlarm and forwardAlarm get a
 * service pointer bound when the table is built. Results are either undefined or a host object
 * wrapping a node record.
 */
#include "vellord/script/module.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/stdout_lines.h"
#include "tengo/errors.h"
#include "tengo/module_args.h"
#include "tengo/value_ops.h"
#include "vellord/repo/repository.h"
#include "vellord/script/guard.h"
#include "vellord/script/objects.h"

namespace vellord::script {
namespace {

using tengo::Value;
using Args = std::span<const Value>;
using R = base::Result<Value>;

// The argument `i` as host kind O. Missing: index out of bounds; another kind: the
// invalid-argument-type error for (`name`, `expected`).
template <class O>
base::Result<O*> ObjectArg(Args args, size_t i, std::string_view name, std::string_view expected) {
  if (i >= args.size()) return base::Fail(tengo::ErrIndexOutOfBounds);
  // A null from HostAs, for a non-host value or another host kind, falls through to the type
  // error.
  if (O* o = HostAs<O>(args[i])) return o;
  return base::Fail(tengo::InvalidArgumentType(name, expected, tengo::TypeName(args[i])));
}

base::Result<std::string_view> TextArg(Args args, size_t i, std::string_view name) {
  if (i >= args.size()) return base::Fail(tengo::ErrIndexOutOfBounds);
  if (args[i].Is(tengo::Type::kString)) return tengo::StringOf(args[i]);
  return base::Fail(tengo::InvalidArgumentType(name, "string", tengo::TypeName(args[i])));
}

base::Result<int64_t> IntArg(Args args, size_t i, std::string_view name) {
  if (i >= args.size()) return base::Fail(tengo::ErrIndexOutOfBounds);
  // Only an int is accepted; a float or a numeric string fails with the type error.
  if (args[i].Is(tengo::Type::kInt)) return args[i].AsInt();
  return base::Fail(tengo::InvalidArgumentType(name, "int", tengo::TypeName(args[i])));
}

// The workflow, type and number arguments of the two look-ups, after a count check.
template <class O>
struct Lookup {
  O* object;
  std::string_view type;
  int64_t number;
};
template <class O>
base::Result<Lookup<O>> LookupArgs(Args args, std::string_view name, std::string_view expected) {
  // The count is checked first, so a two-argument call fails with index out of bounds even when
  // its first argument has the wrong kind.
  if (args.size() < 3) return base::Fail(tengo::ErrIndexOutOfBounds);
  auto object = ObjectArg<O>(args, 0, name, expected);
  if (!object) return base::Fail(object.error());
  auto type = TextArg(args, 1, "nodeType");
  if (!type) return base::Fail(type.error());
  auto number = IntArg(args, 2, "nodeNumber");
  if (!number) return base::Fail(number.error());
  return Lookup<O>{*object, *type, *number};
}

R searchForNode(Args args) {
  auto a = LookupArgs<TengoWorkflowDevice>(args, "device", "TengoWorkflowDevice");
  if (!a) return base::Fail(a.error());
  // The look-up uses the device record's Id. A repository error fails the run; no row gives
  // undefined.
  auto row = repo::FindNode(a->object->Record()->Id, std::string(a->type), a->number);
  if (!row) return base::Fail(row.error());
  if (!*row) return Value();
  const repo::Node& n = **row;
  // The node is new and belongs to no workflow, so changes to it do not reach alarm.Nodes.
  auto node = std::make_shared<quarn::WorkflowNode>();
  node->Id = n.Id;
  node->Label = n.Label;
  // A missing alarm status becomes false; the severities are copied as they are.
  node->AlarmState = n.AlarmStatus.value_or(false);
  node->AlarmSeverity = n.Severity;
  node->NextAlarmState = n.NextAlarmStatus.value_or(false);
  node->NextAlarmSeverity = n.NextSeverity;
  node->Number = n.Number;
  node->Type = n.Type;
  return tengo::New<TengoWorkflowNode>(std::move(node));
}

R findNode(Args args) {
  auto a = LookupArgs<TengoWorkflow>(args, "alarm", "TengoWorkflow");
  if (!a) return base::Fail(a.error());
  const auto& nodes = a->object->Record()->Nodes;
  // A workflow without a node list answers undefined, as a search with no match does.
  if (!nodes) return Value();
  for (const auto& node : *nodes) {
    // The first node matching both type and number wins; later duplicates are never returned.
    if (node->Type == a->type && node->Number == a->number) {
      // The object wraps the workflow's own node record. For example, f.NextAlarmSeverity = "run"
      // changes that node in alarm.Nodes, and through it the caller's workflow.
      return tengo::New<TengoWorkflowNode>(node);
    }
  }
  return Value();
}

R deleteNodeAlarm(Args args) {
  if (args.empty()) {
    base::PrintLine("Hola ...");
    return Value();
  }
  auto* node = HostAs<TengoWorkflowNode>(args[0]);
  // A first argument that is not a node leaves everything unchanged and answers undefined.
  if (node == nullptr) return Value();
  if (args.size() < 2 || !args[1].Is(tengo::Type::kInt)) {
    base::PrintLine("no delety delty");
    return Value();
  }
  // An index outside the list fails the run and leaves the list as it is.
  auto& alarms = node->Record()->Alarms;
  const int64_t index = args[1].AsInt();
  // The cast happens only after index >= 0 holds. With two alarms, index 1 erases the second,
  // while 2 or -1 fails.
  if (!alarms || index < 0 || static_cast<uint64_t>(index) >= alarms->size()) {
    return base::Fail(tengo::ErrIndexOutOfBounds);
  }
  alarms->erase(alarms->begin() + index);
  return Value();
}

R clearNodeAlarms(Args args) {
  auto node = ObjectArg<TengoWorkflowNode>(args, 0, "node", "TengoWorkflowNode");
  if (!node) return base::Fail(node.error());
  (*node)->Record()->Alarms.emplace();
  return Value();
}

R updateNodeAlarm(Args args) {
  auto node = ObjectArg<TengoWorkflowNode>(args, 0, "node", "TengoWorkflowNode");
  if (!node) return base::Fail(node.error());
  auto alarm = ObjectArg<TengoWorkflowAlarm>(args, 1, "alarm", "TengoWorkflowAlarm");
  if (!alarm) return base::Fail(alarm.error());
  (*node)->Record()->Alarms = quarn::WorkflowAlarms{(*alarm)->Record()};
  return Value();
}

R createAlarm(quarn::IAlarmService* service, Args args) {
  // The service is checked before the arguments, so a null service fails even a call with bad
  // arguments. The line below is printed before the arguments are checked.
  if (service == nullptr) return base::Fail(ErrAlarmServiceRequired);
  base::PrintLine("Create alarm handler");
  auto workflow = ObjectArg<TengoWorkflow>(args, 0, "node", "TengoWorkflow");
  if (!workflow) return base::Fail(workflow.error());
  // A service failure is logged and fails the run, with the service's error wrapped under "failed
  // to send alarm".
  if (auto sent = service->Create(*(*workflow)->Record()); !sent) {
    base::log::Logger().Error("Failed to send alarm to quarnservice. [{}]", sent.error());
    return base::Fail("failed to send alarm", sent.error());
  }
  return Value();
}

R forwardAlarm(quarn::INotificationService* service, Args args) {
  if (service == nullptr) return base::Fail(ErrForwardServiceRequired);
  auto key = TextArg(args, 0, "routingKey");
  if (!key) return base::Fail(key.error());
  auto workflow = ObjectArg<TengoWorkflow>(args, 1, "node", "TengoWorkflow");
  if (!workflow) return base::Fail(workflow.error());
  // The routing key is copied into a std::string, so the service gets no view into the script's
  // value.
  if (auto sent = service->Notify(std::string(*key), *(*workflow)->Record()); !sent) {
    base::log::Logger().Error("Failed to forward alarm. [{}]", sent.error());
    return base::Fail("failed to forward alarm", sent.error());
  }
  return Value();
}

// `fn` as a host function that throws nothing.
tengo::HostFunction Safe(R (*fn)(Args)) {
  // The function pointer is captured by value; `args` is used only within the call.
  return [fn](Args args) { return GuardedResult([&] { return fn(args); }); };
}
template <class S>
tengo::HostFunction Safe(R (*fn)(S*, Args), S* service) {
  return [fn, service](Args args) { return GuardedResult([&] { return fn(service, args); }); };
}

}  // namespace

// Each call builds a fresh table. A null service is bound as it is and fails only the function
// that needs it, when called.
tengo::ModuleAttrs QuarnModule(quarn::INotificationService* forwardService,
                               quarn::IAlarmService* alarmService) {
  tengo::ModuleAttrs attrs;
  tengo::AddFunction(attrs, "searchForNode", Safe(searchForNode));
  tengo::AddFunction(attrs, "findNode", Safe(findNode));
  tengo::AddFunction(attrs, "deleteNodeAlarm", Safe(deleteNodeAlarm));
  tengo::AddFunction(attrs, "clearNodeAlarms", Safe(clearNodeAlarms));
  tengo::AddFunction(attrs, "updateNodeAlarm", Safe(updateNodeAlarm));
  tengo::AddFunction(attrs, "createAlarm", Safe(createAlarm, alarmService));
  tengo::AddFunction(attrs, "forwardAlarm", Safe(forwardAlarm, forwardService));
  return attrs;
}

}  // namespace vellord::script
