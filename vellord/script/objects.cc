/*
 * Implements the four host objects that give scripts access to a workflow's records. Each object
 * holds a shared pointer to one record. IndexGet turns a text key into a new interpreter value
 * built on each read, and IndexSet converts the script's value through TextOf or IntegerOf and
 * writes it straight into the record. Every body runs inside Guarded or GuardedResult with a
 * fallback value, so no exception crosses into the interpreter.
 */
#include "vellord/script/objects.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/stdout_lines.h"
#include "tengo/errors.h"
#include "tengo/host_value.h"
#include "tengo/value_ops.h"
#include "vellord/script/guard.h"

namespace vellord::script {
namespace {

using tengo::Value;
using GetResult = base::Result<std::optional<Value>>;

// The key of a read or write: only texts are keys.
std::optional<std::string_view> KeyOf(const Value& index) {
  // A non-text index gives no key. The workflow reads and all writes turn that into an
  // invalid-index-type error, while the device, node and alarm reads compare the empty key against
  // each name and fall through to not-indexable.
  if (!index.Is(tengo::Type::kString)) return std::nullopt;
  return tengo::StringOf(index);
}

Value OptionalText(const std::optional<std::string>& s) {
  // An absent text reads as undefined.
  return s ? tengo::NewString(*s) : Value();
}

template <class T>
std::optional<Value> OptionalValue(const std::optional<T>& v) {
  // No value for an absent field, the same result an unknown workflow key gives. A present bool
  // becomes Bool and any other T, such as MessageId, becomes Int.
  if (!v) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    return Value::Bool(*v);
  } else {
    return Value::Int(*v);
  }
}

// A new array of new objects of kind O over `records`; an absent list gives an empty array.
template <class O, class R>
Value ObjectsOver(const std::optional<std::vector<std::shared_ptr<R>>>& records) {
  std::vector<Value> items;
  if (records) {
    items.reserve(records->size());
    // Each element is a new object sharing the record: writes through an element reach the
    // workflow, while replacing an element changes only the script's array.
    for (const auto& r : *records) items.push_back(tengo::New<O>(r));
  }
  return tengo::New<tengo::ArrayObj>(std::move(items));
}

// The lines a write of a node's "Alarms" prints before it is refused.
base::Status RefuseAlarmsWrite(const Value& value) {
  base::PrintLine("Setting alarms ....");
  if (!value.Is(tengo::Type::kArray)) return base::Fail(tengo::ErrInvalidIndexValueType);
  for (const Value& item : value.As<tengo::ArrayObj>()->items) {
    auto text = tengo::StringForm(item);
    if (!text) return base::Fail(text.error());
    base::PrintLine("Blah [{}]", *text);
  }
  return base::Fail(base::Error("TODO"));
}

}  // namespace

Value TimeValue(const quarn::WorkflowTime& t) {
  // The zero time gets the interpreter's own zero value and is not converted through Zoned.
  if (t.IsZero()) return tengo::New<tengo::TimeObj>(tengo::TimeValue{});
  return tengo::TimeValueOf(*t.Zoned());
}

std::optional<std::string> TextOf(const Value& v) { return tengo::ToStringConv(v); }

// Examples, assuming the header's conversion: 3.9 gives 3, -2.5 gives -2, "42" gives 42, true
// gives 1, and 1e19 gives nothing. Undefined, arrays, maps and host objects also give nothing.
std::optional<int64_t> IntegerOf(const Value& v) {
  if (v.Is(tengo::Type::kFloat)) {
    // The interpreter's own conversion turns these into INT64_MIN, which would then be posted
    // to the platform as a message id.
    const double f = v.AsFloat();
    // The limits are 2^63 as a double, so the accepted range is [-2^63, 2^63); NaN and the
    // infinities fail isfinite.
    if (!std::isfinite(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0) {
      return std::nullopt;
    }
  }
  if (v.Is(tengo::Type::kString) || v.Is(tengo::Type::kInt) || v.Is(tengo::Type::kFloat) ||
      v.Is(tengo::Type::kChar) || v.Is(tengo::Type::kBool)) {
    return tengo::ToInt(v);
  }
  return std::nullopt;
}

// --- TengoWorkflow ---

std::string TengoWorkflow::String() const {
  return Guarded(
      [&] { return "TengoWorkflow [triggered on=" + workflow_->TriggeredOn.Display() + "]"; },
      "TengoWorkflow");
}

bool TengoWorkflow::Equals(const Value& other) const {
  return Guarded(
      [&] {
        const auto* w = HostAs<TengoWorkflow>(other);
        if (w == nullptr) return false;
        const quarn::WorkflowDevice& a = workflow_->Device;
        const quarn::WorkflowDevice& b = w->workflow_->Device;
        // Only the device fields are compared, and TriggeredOn and the nodes are ignored, so a
        // copy equals its original.
        return a.Id == b.Id && a.Label == b.Label && a.Type == b.Type && a.Revision == b.Revision;
      },
      false);
}

std::optional<Value> TengoWorkflow::Copy() const {
  return Guarded(
      [&]() -> std::optional<Value> {
        // The suppression is not carried over, so the copy has none.
        auto copy = std::make_shared<quarn::Workflow>();
        copy->TriggeredOn = workflow_->TriggeredOn;
        copy->Device = workflow_->Device;
        // The optional vector is copied: the copy's list is its own, but every element points at
        // the original node record.
        copy->Nodes = workflow_->Nodes;  // the same node records
        return tengo::New<TengoWorkflow>(std::move(copy));
      },
      std::optional<Value>());
}

GetResult TengoWorkflow::IndexGet(const Value& index) {
  return GuardedResult([&]() -> GetResult {
    auto key = KeyOf(index);
    if (!key) return base::Fail(tengo::ErrInvalidIndexType);
    if (*key == "TriggeredOn") return TimeValue(workflow_->TriggeredOn);
    if (*key == "Device") return tengo::New<TengoWorkflowDevice>(quarn::SharedDevice(workflow_));
    if (*key == "Nodes") return ObjectsOver<TengoWorkflowNode>(workflow_->Nodes);
    if (*key == "AlarmState") return Value::Int(workflow_->Device.Id);
    return std::nullopt;
  });
}

// --- TengoWorkflowDevice ---

std::string TengoWorkflowDevice::String() const {
  return Guarded(
      [&] {
        return fmt::format("TengoWorkflowDevice [id={} type={} label={}]", device_->Id,
                           device_->Type, device_->Label);
      },
      "TengoWorkflowDevice");
}

GetResult TengoWorkflowDevice::IndexGet(const Value& index) {
  return GuardedResult([&]() -> GetResult {
    auto key = KeyOf(index);
    // Revision, when absent, reads as undefined, while the other three are always present.
    if (key == "Id") return Value::Int(device_->Id);
    if (key == "Type") return Value::Int(device_->Type);
    if (key == "Label") return tengo::NewString(device_->Label);
    if (key == "Revision") return device_->Revision ? Value::Int(*device_->Revision) : Value();
    return base::Fail(tengo::ErrNotIndexable);
  });
}

// --- TengoWorkflowNode ---

std::string TengoWorkflowNode::String() const {
  return Guarded(
      [&] {
        return fmt::format("TengoWorkflowNode [id={} type={} number={}]", node_->Id, node_->Type,
                           node_->Number);
      },
      "TengoWorkflowNode");
}

GetResult TengoWorkflowNode::IndexGet(const Value& index) {
  return GuardedResult([&]() -> GetResult {
    auto key = KeyOf(index);
    if (key == "Id") return Value::Int(node_->Id);
    if (key == "Number") return Value::Int(node_->Number);
    if (key == "Type") return tengo::NewString(node_->Type);
    if (key == "Label") return tengo::NewString(node_->Label);
    if (key == "Alarms") return ObjectsOver<TengoWorkflowAlarm>(node_->Alarms);
    if (key == "AlarmState") return Value::Bool(node_->AlarmState);
    if (key == "AlarmSeverity") return OptionalText(node_->AlarmSeverity);
    if (key == "NextAlarmState") return OptionalValue(node_->NextAlarmState);
    if (key == "NextAlarmSeverity") return OptionalText(node_->NextAlarmSeverity);
    return base::Fail(tengo::ErrNotIndexable);
  });
}

base::Status TengoWorkflowNode::IndexSet(const Value& index, const Value& value) {
  return GuardedResult([&]() -> base::Status {
    auto key = KeyOf(index);
    if (!key) return base::Fail(tengo::ErrInvalidIndexType);
    if (*key == "NextAlarmState") {
      // Any value is accepted and only its truthiness counts: "" or 0 give false, any non-empty
      // text gives true.
      node_->NextAlarmState = !tengo::IsFalsy(value);
      return base::Ok();
    }
    if (*key == "NextAlarmSeverity") {
      // TextOf refuses only undefined; for example the int 5 is stored as the text "5".
      auto text = TextOf(value);
      if (!text) return base::Fail(tengo::ErrInvalidIndexValueType);
      node_->NextAlarmSeverity = std::move(*text);
      return base::Ok();
    }
    if (*key == "Alarms") return RefuseAlarmsWrite(value);
    // Any other key, including readable ones such as Id, fails with index-out-of-bounds.
    return base::Fail(tengo::ErrIndexOutOfBounds);
  });
}

// --- TengoWorkflowAlarm ---

std::string TengoWorkflowAlarm::String() const {
  return Guarded(
      [&] {
        return fmt::format("TengoWorkflowAlarm [state={} category={} time={}]", alarm_->State,
                           alarm_->Category, alarm_->Time.Display());
      },
      "TengoWorkflowAlarm");
}

GetResult TengoWorkflowAlarm::IndexGet(const Value& index) {
  return GuardedResult([&]() -> GetResult {
    auto key = KeyOf(index);
    if (key == "Time") return TimeValue(alarm_->Time);
    if (key == "State") return tengo::NewString(alarm_->State);
    if (key == "Category") return tengo::NewString(alarm_->Category);
    if (key == "Severity") return OptionalText(alarm_->Severity);
    if (key == "MessageId") return OptionalValue(alarm_->MessageId);
    if (key == "MessageType") return OptionalText(alarm_->MessageType);
    return base::Fail(tengo::ErrNotIndexable);
  });
}

base::Status TengoWorkflowAlarm::IndexSet(const Value& index, const Value& value) {
  return GuardedResult([&]() -> base::Status {
    auto key = KeyOf(index);
    if (!key) return base::Fail(tengo::ErrInvalidIndexType);
    if (*key == "Severity" || *key == "MessageType") {
      auto text = TextOf(value);
      if (!text) return base::Fail(tengo::ErrInvalidIndexValueType);
      (*key == "Severity" ? alarm_->Severity : alarm_->MessageType) = std::move(*text);
      return base::Ok();
    }
    if (*key == "MessageId") {
      auto number = IntegerOf(value);
      if (!number) return base::Fail(tengo::ErrInvalidIndexValueType);
      // Examples: "17" stores 17, 2.9 stores 2, and a float beyond int64 is refused before
      // anything is written.
      alarm_->MessageId = *number;
      return base::Ok();
    }
    // Time, State and Category can be read but not written, so they end here too.
    return base::Fail(tengo::ErrIndexOutOfBounds);
  });
}

}  // namespace vellord::script
