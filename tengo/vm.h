#pragma once

// The virtual machine: runs a compiled Program over its own stack and frames. One Vm
// is one run on one thread; several Vms may run at once on different threads as long as
// they share no Values. Abort() may be called from any thread.

#include <atomic>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "tengo/bytecode.h"
#include "tengo/heap.h"
#include "tengo/value.h"

namespace tengo {

class Vm {
 public:
  // `program`, `globals` and `abort` must outlive the Vm; globals are resized to the
  // program's. When `*abort` becomes true (from any thread) the run ends promptly with
  // the error "script aborted".
  // `heap`, when given, is asked to collect cycles now and then during the run.
  Vm(const Program& program, std::vector<Value>* globals, const std::atomic<bool>* abort,
     Heap* heap = nullptr);
  ~Vm();

  // Runs the main function. A runtime error comes back framed:
  // "Runtime Error: MSG\n\tat NAME:LINE:COL" with one line per active call.
  [[nodiscard]] base::Status Run();

  static constexpr int kMaxFrames = 1024;
  static constexpr size_t kStackSize = 1 << 17;

 private:
  struct Frame {
    FunctionObj* fn;
    const Instr* ip;
    Value* base;
  };

  bool Execute();  // false on a runtime error (error_ set)
  // Drops the stack after an exception left Execute.
  void Unwind();
  bool CallValue(Value* callee, int nargs, bool tail);
  bool SpreadLast(int* nargs);
  bool FinishCall(Value* callee, base::Result<Value> r);
  bool CanAppendInPlace(const Value& l, const Instr& next, const Value* base) const;
  bool AppendInPlace(Value& l, const Value& r);
  void CloseUpvalues(Value* from);
  Value CaptureUpvalue(Value* slot);
  bool SetSelector(Value* target, int count);
  bool IterInit();
  std::string CallErrorText(const base::Error& e, const Value& callee);
  bool Fail(std::string message);

  const Program& program_;
  std::vector<Value>* globals_;
  // Makes the slots up to `end` live values (the stack is built as it is used, so a short
  // run touches little of it).
  void Reserve(Value* end) {
    while (high_ < end) new (high_++) Value();
  }

  // The stack: kStackSize slots of raw memory; [stack_, high_) are constructed, and the
  // slots from sp_ up hold no references (pushes overwrite them without a release).
  Value* stack_;
  Value* high_;
  Value* sp_;
  // The active calls: frames_[0, depth_).
  std::unique_ptr<Frame[]> frames_;
  size_t depth_ = 0;
  Frame& Top() { return frames_[depth_ - 1]; }
  UpvalueObj* open_upvalues_ = nullptr;
  std::vector<Value> builtins_;
  const std::atomic<bool>& abort_;
  Heap* heap_;
  std::string error_;
};

}  // namespace tengo
