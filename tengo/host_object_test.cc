// Host objects as the alarm daemon's kinds behave: every operation of the object
// interface and every error text the host sees.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tengo/errors.h"
#include "tengo/objects.h"
#include "tengo/testing.h"
#include "tengo/value_ops.h"

namespace tengo {
namespace {

using testing::RunScript;

// Set only by EvaluationOrderOfWrites; while it is null Log drops its text, so the other tests
// record nothing.
std::vector<std::string>* g_log = nullptr;
void Log(std::string s) {
  if (g_log != nullptr) g_log->push_back(std::move(s));
}

// Refuses writes; unknown text keys read as undefined; copies itself.
class Device final : public HostObject {
 public:
  std::string TypeName() const override { return "TengoWorkflowDevice"; }
  std::string String() const override { return "device"; }
  // Only the string key "Name" reads; anything else fails with ErrNotIndexable, and the script
  // sees that as "not indexable: " plus the index's type. With no IndexSet override, writes show
  // "not index-assignable: TengoWorkflowDevice".
  base::Result<std::optional<Value>> IndexGet(const Value& index) override {
    if (index.Is(Type::kString) && StringOf(index) == "Name") return NewString("dock-1");
    return base::Fail(ErrNotIndexable);
  }
  std::optional<Value> Copy() const override { return std::nullopt; }
};

class Node final : public HostObject {
 public:
  std::string TypeName() const override { return "TengoWorkflowNode"; }
  std::string String() const override { return "node"; }
  bool Equals(const Value&) const override { return false; }  // never equal, not even to itself
  // Every string read is logged so that the order test can see it; keys other than Severity give
  // an empty optional.
  base::Result<std::optional<Value>> IndexGet(const Value& index) override {
    if (!index.Is(Type::kString)) return base::Fail(ErrInvalidIndexType);
    Log(fmt::format("get {}", StringOf(index)));
    if (StringOf(index) == "Severity") return NewString(severity);
    return std::nullopt;
  }
  // Severity accepts only strings (ErrInvalidIndexValueType). "Alarms" fails with an error whose
  // text reaches the script unchanged, and any other key gives ErrIndexOutOfBounds.
  base::Status IndexSet(const Value& index, const Value& v) override {
    if (!index.Is(Type::kString)) return base::Fail(ErrInvalidIndexType);
    Log(fmt::format("set {}", StringOf(index)));
    if (StringOf(index) == "Severity") {
      if (!v.Is(Type::kString)) return base::Fail(ErrInvalidIndexValueType);
      severity = StringOf(v);
      return {};
    }
    if (StringOf(index) == "Alarms") return base::Fail(base::Error("TODO"));
    return base::Fail(ErrIndexOutOfBounds);
  }
  // State shared across the writes of the order test, which end in "high!".
  std::string severity = "low";
};

class Workflow final : public HostObject {
 public:
  std::string TypeName() const override { return "TengoWorkflow"; }
  // This text is what string(), "" + alarm, %v and %s all print.
  std::string String() const override { return "2021-03-04 05:06:07 +0000 UTC"; }
  // True for any host object with this type name, so alarm == copy(alarm) holds while 5 == alarm
  // does not.
  bool Equals(const Value& other) const override {
    return other.Is(Type::kHost) && other.As<HostObject>()->TypeName() == "TengoWorkflow";
  }
  // A fresh Workflow, with its own Device and Node.
  std::optional<Value> Copy() const override { return New<Workflow>(); }
  base::Result<std::optional<Value>> IndexGet(const Value& index) override {
    if (!index.Is(Type::kString)) return base::Fail(ErrInvalidIndexType);
    Log(fmt::format("get {}", StringOf(index)));
    // Returns the stored values themselves, so each alarm.Node reaches the same Node and its
    // severity persists between statements.
    if (StringOf(index) == "Device") return device;
    if (StringOf(index) == "Node") return node;
    return std::nullopt;
  }
  Value device = New<Device>();
  Value node = New<Node>();
};

// Callable and iterable.
class Counter final : public HostObject {
 public:
  std::string TypeName() const override { return "Counter"; }
  std::string String() const override { return "counter"; }
  // Falsy, so counter ? "t" : "f" prints "f".
  bool IsFalsy() const override { return true; }
  bool CanCall() const override { return true; }
  // No arguments or a non-int first argument fails, and the error texts name 'Counter';
  // counter(41) gives 42.
  base::Result<std::optional<Value>> Call(std::span<const Value> args) override {
    if (args.empty()) return base::Fail(ErrWrongNumArguments);
    if (!args[0].Is(Type::kInt)) return base::Fail(InvalidArgumentType("first", "int", TypeName_(args[0])));
    return Value::Int(args[0].AsInt() + 1);
  }
  bool CanIterate() const override { return true; }
  std::unique_ptr<HostIterator> Iterate() override {
    struct It : HostIterator {
      // Starts at -1 so the first Next moves to 0; the loop sees keys 0, 1, 2 with values 0, 10,
      // 20.
      int i = -1;
      bool Next() override { return ++i < 3; }
      tengo::Value Key() override { return Value::Int(i); }
      tengo::Value Value() override { return Value::Int(i * 10); }
    };
    return std::make_unique<It>();
  }
  // Inside the class the unqualified TypeName finds the member function, so the free function is
  // reached through this qualified forwarder.
  static std::string TypeName_(const Value& v) { return tengo::TypeName(v); }
};

// Gives each script the globals alarm and counter, and a builtin module "quarn" whose findNode
// returns the Workflow's node.
void Prepare(Script& s, ModuleMap& m) {
  s.Add("alarm", New<Workflow>());
  s.Add("counter", New<Counter>());
  HostFunction find = [](std::span<const Value> args) -> base::Result<Value> {
    // With no arguments it fails with ErrIndexOutOfBounds, and with a non-Workflow it fails with
    // an argument error named 'alarm'.
    if (args.empty()) return base::Fail(ErrIndexOutOfBounds);
    if (!args[0].Is(Type::kHost) || args[0].As<HostObject>()->TypeName() != "TengoWorkflow") {
      return base::Fail(InvalidArgumentType("alarm", "TengoWorkflow", TypeName(args[0])));
    }
    return args[0].As<Workflow>()->node;
  };
  m.AddBuiltin("quarn", {{"findNode", New<UserFunctionObj>("findNode", find)}});
}

TEST(HostObjectTest, ErrorTextsAsTheHostSeesThem) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"x := alarm[1]", "invalid index type: int\n\tat (main):1:12"},
      {"x := alarm.Device.Foo", "not indexable: string\n\tat (main):1:19"},
      {"x := alarm.Device[2]", "not indexable: int\n\tat (main):1:19"},
      {"alarm.Device.Foo.x = 1", "not indexable: TengoWorkflowDevice\n\tat (main):1:1"},
      {"alarm.x = 1", "not index-assignable: TengoWorkflow\n\tat (main):1:1"},
      {"alarm.Device.Name = 1", "not index-assignable: TengoWorkflowDevice\n\tat (main):1:1"},
      {"alarm.Node.Severity = undefined", "invaid index value type: undefined\n\tat (main):1:1"},
      {"alarm.Node.Severity = 5", "invaid index value type: int\n\tat (main):1:1"},
      {"alarm.Node.Unknown = 1", "index out of bounds\n\tat (main):1:1"},
      {"alarm.Node[1] = 1", "invalid index type\n\tat (main):1:1"},
      {"alarm.Node.Alarms = []", "TODO\n\tat (main):1:1"},
      {"x := alarm.Node + 1", "invalid operation: TengoWorkflowNode + int\n\tat (main):1:6"},
      {"x := 1 + alarm", "invalid operation: int + TengoWorkflow\n\tat (main):1:6"},
      {"for x in alarm {}", "not iterable: TengoWorkflow\n\tat (main):1:10"},
      {"alarm()", "not callable: TengoWorkflow\n\tat (main):1:1"},
      {"len(alarm)",
       "invalid type for argument 'first' in call to 'builtin-function:len': expected "
       "array/string/bytes/map, found TengoWorkflow\n\tat (main):1:1"},
      {"q := import(\"quarn\"); q.findNode(alarm.Device)",
       "invalid type for argument 'alarm' in call to 'user-function:findNode': expected "
       "TengoWorkflow, found TengoWorkflowDevice\n\tat (main):1:23"},
      {"q := import(\"quarn\"); q.findNode()", "index out of bounds\n\tat (main):1:23"},
      {"counter()", "wrong number of arguments in call to 'Counter'\n\tat (main):1:1"},
      {"counter(\"x\")",
       "invalid type for argument 'first' in call to 'Counter': expected int, found string\n\tat (main):1:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    // Each expected text is given without the "Runtime Error: " prefix, which is added here; it
    // ends with the failing expression's (main):line:col position.
    EXPECT_EQ(RunScript(c.src, Prepare).error, std::string("Runtime Error: ") + c.want);
  }
}

TEST(HostObjectTest, TruthinessEqualityCopyAndStringForms) {
  const char* src = R"(fmt := import("fmt")
n := alarm.Node
fmt.println(n ? "t" : "f", " ", counter ? "t" : "f", " ", n == n, " ", alarm == copy(alarm), " ", 5 == alarm)
fmt.println(is_undefined(copy(n)), " ", type_name(copy(alarm)), " ", is_undefined(copy([n])[0]))
fmt.println(string(alarm), "|", "" + alarm, "|", format("%v %s", alarm, alarm), "|", [alarm.Device])
fmt.println(counter(41), " ", is_callable(counter), " ", is_iterable(counter), " ", is_iterable(alarm))
for k, v in counter { fmt.print(k, ":", v, " ") }
fmt.println(alarm.Missing)
)";
  testing::RunResult r = RunScript(src, Prepare);
  EXPECT_EQ(r.error, "");
  // Line by line: truthiness and equality, then what copy gives, the string forms, call and
  // iterability checks, and the Counter iteration followed by the empty line of alarm.Missing.
  EXPECT_EQ(r.out,
            "t f false true false\n"
            "true TengoWorkflow true\n"
            "2021-03-04 05:06:07 +0000 UTC|2021-03-04 05:06:07 +0000 UTC|2021-03-04 05:06:07 +0000 UTC "
            "2021-03-04 05:06:07 +0000 UTC|[device]\n"
            "42 true true false\n"
            "0:0 1:10 2:20 \n");
}

TEST(HostObjectTest, EvaluationOrderOfWrites) {
  std::vector<std::string> log;
  // Set before the run and cleared after, so only this script's reads and writes are logged.
  g_log = &log;
  testing::RunResult r = RunScript(
      "f := func() { alarm.Mark; return \"high\" }\nalarm.Node.Severity = f()\nalarm.Node.Severity += \"!\"\n"
      "import(\"fmt\").print(alarm.Node.Severity)",
      Prepare);
  g_log = nullptr;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "high!");
  // The compound += reads Node and Severity, then reads Node again for the write; the final print
  // reads both once more.
  std::vector<std::string> want = {"get Mark", "get Node", "set Severity",  // f() before the chain
                                   "get Node", "get Severity", "get Node", "set Severity",
                                   "get Node", "get Severity"};
  EXPECT_EQ(log, want);
}

}  // namespace
}  // namespace tengo
