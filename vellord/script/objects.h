#pragma once

// What an alarm-logic script sees of the workflow it runs on: four host object kinds of the
// interpreter, each over a live record of the workflow model. A write through an object is a
// write of the record itself, so it shows in every later read and in every workflow posted or
// published afterwards in the same run.
//
//   TengoWorkflow        the global `alarm`: TriggeredOn, Device, Nodes, AlarmState (the
//                        device id); any other text key reads as undefined; nothing is written
//   TengoWorkflowDevice  Id, Type (an integer), Label, Revision; nothing is written
//   TengoWorkflowNode    Id, Number, Type (a text), Label, Alarms, AlarmState, AlarmSeverity,
//                        NextAlarmState, NextAlarmSeverity; NextAlarmState and
//                        NextAlarmSeverity are written ("Alarms" is refused with "TODO")
//   TengoWorkflowAlarm   Time, State, Category, Severity, MessageId, MessageType; Severity,
//                        MessageType and MessageId are written
//
// Reads of Nodes and Alarms give a new array of new objects over the same records each time:
// the script's array is its own, the records are shared. Device, node and alarm objects are
// never equal to anything, themselves included, and copy to undefined; a workflow equals any
// workflow over the same device (id, label, type, revision) and copies to a workflow over the
// same nodes without the suppression. No object is falsy, iterable or callable, and every
// binary operator is refused.
//
// The objects own nothing but their shared reference to a record (the device's shares the
// workflow's ownership). They belong to the thread that runs the script, as every value of
// the interpreter does, and the records they reach are that run's. No operation throws: a
// failure inside one becomes an error of the run.

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "tengo/objects.h"
#include "vellord/quarn/workflow.h"

namespace vellord::script {

class TengoWorkflow final : public tengo::HostObject {
 public:
  explicit TengoWorkflow(std::shared_ptr<quarn::Workflow> workflow)
      : workflow_(std::move(workflow)) {}

  [[nodiscard]] const std::shared_ptr<quarn::Workflow>& Record() const { return workflow_; }

  [[nodiscard]] std::string TypeName() const override { return "TengoWorkflow"; }
  // "TengoWorkflow [triggered on=2021-03-04 05:06:07 +0000 UTC]".
  [[nodiscard]] std::string String() const override;
  [[nodiscard]] bool Equals(const tengo::Value& other) const override;
  [[nodiscard]] std::optional<tengo::Value> Copy() const override;
  base::Result<std::optional<tengo::Value>> IndexGet(const tengo::Value& index) override;

 private:
  std::shared_ptr<quarn::Workflow> workflow_;
};

class TengoWorkflowDevice final : public tengo::HostObject {
 public:
  explicit TengoWorkflowDevice(std::shared_ptr<quarn::WorkflowDevice> device)
      : device_(std::move(device)) {}

  [[nodiscard]] const std::shared_ptr<quarn::WorkflowDevice>& Record() const { return device_; }

  [[nodiscard]] std::string TypeName() const override { return "TengoWorkflowDevice"; }
  [[nodiscard]] std::string String() const override;
  [[nodiscard]] bool Equals(const tengo::Value&) const override { return false; }
  base::Result<std::optional<tengo::Value>> IndexGet(const tengo::Value& index) override;

 private:
  std::shared_ptr<quarn::WorkflowDevice> device_;
};

class TengoWorkflowNode final : public tengo::HostObject {
 public:
  explicit TengoWorkflowNode(std::shared_ptr<quarn::WorkflowNode> node) : node_(std::move(node)) {}

  [[nodiscard]] const std::shared_ptr<quarn::WorkflowNode>& Record() const { return node_; }

  [[nodiscard]] std::string TypeName() const override { return "TengoWorkflowNode"; }
  [[nodiscard]] std::string String() const override;
  [[nodiscard]] bool Equals(const tengo::Value&) const override { return false; }
  base::Result<std::optional<tengo::Value>> IndexGet(const tengo::Value& index) override;
  // Writing "Alarms" prints "Setting alarms ...." (and "Blah [%v]" per element of an array)
  // on standard output and is refused.
  base::Status IndexSet(const tengo::Value& index, const tengo::Value& value) override;

 private:
  std::shared_ptr<quarn::WorkflowNode> node_;
};

class TengoWorkflowAlarm final : public tengo::HostObject {
 public:
  explicit TengoWorkflowAlarm(std::shared_ptr<quarn::WorkflowAlarm> alarm)
      : alarm_(std::move(alarm)) {}

  [[nodiscard]] const std::shared_ptr<quarn::WorkflowAlarm>& Record() const { return alarm_; }

  [[nodiscard]] std::string TypeName() const override { return "TengoWorkflowAlarm"; }
  [[nodiscard]] std::string String() const override;
  [[nodiscard]] bool Equals(const tengo::Value&) const override { return false; }
  base::Result<std::optional<tengo::Value>> IndexGet(const tengo::Value& index) override;
  base::Status IndexSet(const tengo::Value& index, const tengo::Value& value) override;

 private:
  std::shared_ptr<quarn::WorkflowAlarm> alarm_;
};

// The host object of kind T that `v` holds, or null.
template <class T>
[[nodiscard]] T* HostAs(const tengo::Value& v) {
  if (!v.Is(tengo::Type::kHost)) return nullptr;
  return dynamic_cast<T*>(v.As<tengo::HostObject>());
}

// A workflow time as the script sees it: the same instant at the same offset (the zero time
// is the interpreter's zero time).
[[nodiscard]] tengo::Value TimeValue(const quarn::WorkflowTime& t);

// The conversions of the writes. Text: a text as it is, any other value but undefined in its
// printed form. Integer: an int, a float cut toward zero (NaN, infinities and floats beyond
// int64 refused), a char's code point, true 1 and false 0, a decimal int64 text. Nothing when
// the value is refused.
[[nodiscard]] std::optional<std::string> TextOf(const tengo::Value& v);
[[nodiscard]] std::optional<int64_t> IntegerOf(const tengo::Value& v);

}  // namespace vellord::script
