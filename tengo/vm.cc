/*
 * Runs compiled bytecode on one value stack. Run pushes the main function and its frame, Execute
 * dispatches instructions, and CallValue, FinishCall, SetSelector and the in-place append helpers
 * handle the slower paths. Execute keeps ip, base and sp in locals. It writes them back to the
 * frame and sp_ before anything that reads VM state, and reloads them after a call that may push
 * or pop frames. Captured locals are kept as open upvalues in a list sorted by descending stack
 * address and are closed as their slots are released. A failure stores its text in error_ and
 * returns false up to Run, which adds one position per live frame.
 */
#include "tengo/vm.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include <fmt/format.h>

#include "tengo/builtins.h"
#include "tengo/errors.h"
#include "tengo/iterator.h"
#include "tengo/objects.h"
#include "tengo/value_ops.h"

namespace tengo {

// The stack is raw malloc memory, and the destructor destroys only the slots from stack_ up to
// high_. A failed malloc leaves stack_ null, which Run reports as out of memory. Globals are only
// ever grown, to the program's count, so a vector shared between runs keeps its values. One
// BuiltinObj per table entry is made up front for kGetBuiltin, and frames_ holds kMaxFrames + 1
// entries.
Vm::Vm(const Program& program, std::vector<Value>* globals, const std::atomic<bool>* abort, Heap* heap)
    : program_(program),
      globals_(globals),
      stack_(static_cast<Value*>(std::malloc(kStackSize * sizeof(Value)))),
      high_(stack_),
      sp_(stack_),
      abort_(*abort),
      heap_(heap) {
  if (globals_->size() < static_cast<size_t>(program_.num_globals)) globals_->resize(program_.num_globals);
  for (const BuiltinDef& b : BuiltinTable()) builtins_.push_back(New<BuiltinObj>(b.name, b.fn));
  frames_ = std::make_unique<Frame[]>(kMaxFrames + 1);
}

// Upvalues are closed first, so they copy their values off the stack before those slots are
// destroyed.
Vm::~Vm() {
  CloseUpvalues(stack_);
  for (Value* v = stack_; v < high_; ++v) v->~Value();
  std::free(stack_);
}

// Returns false so callers can end a failing path with return Fail(...).
bool Vm::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

// Clears the VM after an exception without building a trace. Upvalues are closed before the slots
// are emptied so that closures keep their captured values.
void Vm::Unwind() {
  CloseUpvalues(stack_);
  while (sp_ > stack_) *--sp_ = Value();
  depth_ = 0;
}

base::Status Vm::Run() {
  if (stack_ == nullptr) return base::Fail(base::Error("Runtime Error: out of memory"));
  const FunctionProto& proto = *program_.main;
  // Calls check their callee's need; the main script's (a huge literal) is checked here.
  if (1 + static_cast<size_t>(proto.num_locals) + proto.max_stack + 16 >= kStackSize) {
    return base::Fail(base::Error("Runtime Error: stack overflow\n\tat " + proto.file->Describe(proto.max_stack_pos)));
  }
  Value main = Value::Obj(new FunctionObj(program_.main));
  // The main function value sits just below its locals, as every callee does below its frame base,
  // so kReturn's base - 1 finds the callee slot for main too.
  Reserve(sp_ + 1 + proto.num_locals + proto.max_stack + 16);
  *sp_++ = main;
  Frame f{main.As<FunctionObj>(), program_.main->code.data(), sp_};
  sp_ += program_.main->num_locals;
  frames_[depth_++] = f;
  bool ok;
  try {
    ok = Execute();
  } catch (const std::bad_alloc&) {
    // A script that outgrows the memory it may use ends; the host goes on. The ip of the
    // running frame is not saved on this path, so the error has no trail.
    Unwind();
    return base::Fail(base::Error("Runtime Error: out of memory"));
  } catch (const std::exception& e) {
    // A host function or object that throws ends the run, not the host.
    Unwind();
    return base::Fail(base::Error(std::string("Runtime Error: ") + e.what()));
  } catch (...) {
    Unwind();
    return base::Fail(base::Error("Runtime Error: unknown exception"));
  }
  if (ok) return {};
  std::string text = "Runtime Error: " + error_;
  // Walks frames from the innermost outwards. A saved ip points past the instruction that failed,
  // so one is subtracted to find its source position.
  for (size_t i = depth_; i-- > 0;) {
    const Frame& fr = frames_[i];
    const FunctionProto& p = *fr.fn->proto;
    size_t at = static_cast<size_t>(fr.ip - p.code.data());
    if (at > 0) --at;
    if (at < p.pos.size()) text += "\n\tat " + p.file->Describe(p.pos[at]);
  }
  // Release what the failed run still holds.
  CloseUpvalues(stack_);
  while (sp_ > stack_) *--sp_ = Value();
  depth_ = 0;
  return base::Fail(base::Error(text));
}

// The open list runs from the highest slot down, so the walk stops at the first upvalue at or
// below slot. An existing upvalue for the same slot is shared, so every closure over one local
// sees the same variable. A new upvalue carries an extra reference for the list, which
// CloseUpvalues releases.
Value Vm::CaptureUpvalue(Value* slot) {
  UpvalueObj** link = &open_upvalues_;
  while (*link != nullptr && (*link)->location > slot) link = &(*link)->next_open;
  if (*link != nullptr && (*link)->location == slot) return Value::Obj(*link);
  auto* up = new UpvalueObj(slot);
  up->next_open = *link;
  *link = up;
  up->Retain();  // held by the open list until closed
  return Value::Obj(up);
}

// Closes every open upvalue at or above from, which by the list's order is a prefix of it. Each
// one copies its value into closed and points location there, so closures keep reading and writing
// it after the stack slot is reused.
void Vm::CloseUpvalues(Value* from) {
  while (open_upvalues_ != nullptr && open_upvalues_->location >= from) {
    UpvalueObj* up = open_upvalues_;
    open_upvalues_ = up->next_open;
    up->closed = *up->location;
    up->location = &up->closed;
    up->next_open = nullptr;
    up->Release();
  }
}

// Turns the two structured argument errors into messages that name the callee through TypeName,
// such as builtin-function:len. Other errors use ErrorText unchanged.
std::string Vm::CallErrorText(const base::Error& e, const Value& callee) {
  if (e == ErrWrongNumArguments) return fmt::format("wrong number of arguments in call to '{}'", TypeName(callee));
  if (auto p = AsInvalidArgumentType(e)) {
    return fmt::format("invalid type for argument '{}' in call to '{}': expected {}, found {}", p->name,
                       TypeName(callee), p->expected, p->found);
  }
  return ErrorText(e);
}

// Replaces the array on top of the stack with its items for a call whose last argument is spread.
// Two fixed arguments plus a three-item array take nargs from 3 to 5. Room for the items plus 64
// slots is checked against kStackSize before Reserve.
bool Vm::SpreadLast(int* nargs) {
  Value last = std::move(sp_[-1]);
  --sp_;
  if (!last.Is(Type::kArray) && !last.Is(Type::kImmutableArray)) {
    return Fail(fmt::format("not an array: {}", TypeName(last)));
  }
  const auto& items = last.As<ArrayObj>()->items;
  if (static_cast<size_t>(sp_ - stack_) + items.size() + 64 >= kStackSize) return Fail("stack overflow");
  Reserve(sp_ + items.size() + 64);
  for (const Value& v : items) *sp_++ = v;
  *nargs = *nargs - 1 + static_cast<int>(items.size());
  return true;
}

// Calls the value at `callee` with the `nargs` values above it. Script functions get a
// new frame (or, for a self tail call, the current one); everything else runs here and
// leaves its result in the callee's slot.
bool Vm::CallValue(Value* callee, int nargs, bool tail) {
  switch (callee->type()) {
    case Type::kCompiledFunction: {
      auto* fn = callee->As<FunctionObj>();
      const FunctionProto& p = *fn->proto;
      // A variadic function gathers the arguments past its fixed ones into one array in its last
      // parameter slot. With num_params 2 and 4 arguments, 1 stays fixed and 3 are packed. nargs
      // then equals num_params.
      if (p.varargs) {
        int fixed = p.num_params - 1;
        if (nargs < fixed) return Fail(fmt::format("wrong number of arguments: want>={}, got={}", fixed, nargs));
        std::vector<Value> rest;
        rest.reserve(nargs - fixed);
        for (int i = fixed; i < nargs; ++i) rest.push_back(std::move(callee[1 + i]));
        sp_ = callee + 1 + fixed;
        *sp_++ = New<ArrayObj>(std::move(rest));
        nargs = p.num_params;
      } else if (nargs != p.num_params) {
        return Fail(fmt::format("wrong number of arguments: want={}, got={}", p.num_params, nargs));
      }
      Frame& cur = Top();
      if (tail && cur.fn == fn) {
        // Reuse the frame: the arguments move down over the old locals.
        CloseUpvalues(cur.base);
        Value* args = callee + 1;
        for (int i = 0; i < nargs; ++i) cur.base[i] = std::move(args[i]);
        Value* end = sp_;
        sp_ = cur.base + nargs;
        // Clears everything from the end of the new arguments up to the old sp, including the
        // moved-from argument slots, before sp is set past the locals.
        for (Value* v = sp_; v < end; ++v) *v = Value();
        sp_ = cur.base + p.num_locals;
        cur.ip = p.code.data();
        return true;
      }
      // Frame depth and stack room are checked before Reserve, and each fails as a script-level
      // stack overflow. The 16 spare slots match those reserved in Run and in Execute's inline
      // call.
      if (depth_ >= static_cast<size_t>(kMaxFrames)) return Fail("stack overflow");
      Value* base = callee + 1;
      if (static_cast<size_t>(base - stack_) + p.num_locals + p.max_stack + 16 >= kStackSize) {
        return Fail("stack overflow");
      }
      Reserve(base + p.num_locals + p.max_stack + 16);
      // Locals past the arguments start undefined.
      for (Value* v = base + nargs; v < base + p.num_locals; ++v) *v = Value();
      sp_ = base + p.num_locals;
      frames_[depth_++] = Frame{fn, p.code.data(), base};
      return true;
    }
    case Type::kBuiltinFunction: {
      auto* b = callee->As<BuiltinObj>();
      return FinishCall(callee, b->fn(*this, std::span<const Value>(callee + 1, nargs)));
    }
    case Type::kUserFunction: {
      auto* u = callee->As<UserFunctionObj>();
      return FinishCall(callee, u->fn(std::span<const Value>(callee + 1, nargs)));
    }
    case Type::kHost: {
      auto* h = callee->As<HostObject>();
      if (!h->CanCall()) return Fail(fmt::format("not callable: {}", TypeName(*callee)));
      auto r = h->Call(std::span<const Value>(callee + 1, nargs));
      // A host error goes through FinishCall so it gets the same wording as other native errors. A
      // call that returns nothing gives undefined.
      if (!r) return FinishCall(callee, base::Fail(r.error()));
      return FinishCall(callee, r->has_value() ? std::move(**r) : Value());
    }
    default:
      return Fail(fmt::format("not callable: {}", TypeName(*callee)));
  }
}

// Leaves a native call's result in the callee's slot, or fails with the call's error text.
bool Vm::FinishCall(Value* callee, base::Result<Value> r) {
  // On success, clears the argument slots down to just above the callee and moves the result into
  // the callee's slot, so a finished call leaves exactly one value where the callee was.
  if (!r) return Fail(CallErrorText(r.error(), *callee));
  Value result = std::move(*r);
  while (sp_ > callee + 1) *--sp_ = Value();
  *callee = std::move(result);
  return true;
}

// Handles x[i1]...[in] = rhs. Every index but the last is read with IndexGet to reach the
// innermost container, and the last is written with IndexSet. For a[1]["k"] = v, the stack is v,
// "k", 1 (top). top[-1] is read first, then "k" at top[-2] is written with rhs at top[-3]. count +
// 1 slots are popped afterwards.
bool Vm::SetSelector(Value* target, int count) {
  // Stack: rhs, index_n, ..., index_1 (top).
  Value* top = sp_;
  // Only this copy is stepped inward. The variable itself is never reassigned, and the write lands
  // in the array or map object it refers to.
  Value container = *target;
  for (int k = 0; k < count - 1; ++k) {
    const Value& index = top[-1 - k];
    auto r = IndexGet(container, index);
    if (!r) {
      if (r.error() == ErrNotIndexable) return Fail(fmt::format("not indexable: {}", TypeName(container)));
      if (r.error() == ErrInvalidIndexType) return Fail(fmt::format("invalid index type: {}", TypeName(index)));
      return Fail(ErrorText(r.error()));
    }
    container = std::move(*r);
  }
  const Value& index = top[-count];
  const Value& rhs = top[-count - 1];
  auto st = IndexSet(container, index, rhs);
  if (!st) {
    if (st.error() == ErrNotIndexAssignable) return Fail(fmt::format("not index-assignable: {}", TypeName(container)));
    if (st.error() == ErrInvalidIndexValueType) return Fail(fmt::format("invaid index value type: {}", TypeName(rhs)));
    return Fail(ErrorText(st.error()));
  }
  for (int k = 0; k <= count; ++k) *--sp_ = Value();
  return true;
}

// A string may grow in place when no one can see it change: the stack slot holds the
// only reference, or the only other one is the variable that the next instruction
// overwrites with the result (`s += x`, `s = s + x`).
bool Vm::CanAppendInPlace(const Value& l, const Instr& next, const Value* base) const {
  uint32_t refs = l.AsObject()->refs();
  if (refs == 1) return true;
  if (refs != 2) return false;
  // next is the instruction after kBinary, and its operand a names the local slot or global that
  // it would overwrite.
  const Value* var = nullptr;
  if (next.op == Op::kSetLocal) var = base + next.a;
  if (next.op == Op::kSetGlobal) var = &(*globals_)[next.a];
  return var != nullptr && var->Is(Type::kString) && var->AsObject() == l.AsObject();
}

// First tries to append into the existing block. When Append reports no room, a new string is
// made, holding the combined text with room for the larger of the two sizes, and only this stack
// slot moves to it. A 10-byte string gaining 3 bytes gets a room figure of 10.
bool Vm::AppendInPlace(Value& l, const Value& r) {
  auto* str = l.As<StringObj>();
  std::string held;
  auto more = AppendedText(r, held);
  if (!more) return Fail(ErrorText(more.error()));
  std::string_view text = str->view();
  if (text.size() + more->size() > kMaxStringSize) return Fail(ErrorText(ErrStringLimit));
  if (str->Append(*more)) return true;
  // A string that grows once tends to grow again: the new block leaves room for as much.
  StringObj* grown = StringObj::Make(text, std::max(more->size(), text.size()));
  grown->Append(*more);
  l = Value::Obj(grown);
  return true;
}

bool Vm::Execute() {
  // frames_ is allocated once in the constructor, so frame stays a valid pointer as depth changes.
  const Value* consts = program_.constants.data();
  Frame* frame = &Top();
  const Instr* ip = frame->ip;
  Value* base = frame->base;
  Value* sp = sp_;
  std::vector<Value>& globals = *globals_;

// Publishes the cached ip and sp before a call, a collection or a failure, since the trace built
// in Run reads frame->ip.
#define SYNC_OUT() \
  do {             \
    frame->ip = ip; \
    sp_ = sp;      \
  } while (0)
// Reloads after CallValue or a return, either of which may have pushed, replaced or popped the top
// frame and moved sp_.
#define SYNC_IN()           \
  do {                      \
    frame = &Top();          \
    ip = frame->ip;         \
    base = frame->base;     \
    sp = sp_;               \
  } while (0)
#define FAIL(msg)   \
  do {              \
    SYNC_OUT();     \
    return Fail(msg); \
  } while (0)

  // Threaded dispatch: each instruction jumps to the next one's code through this table
  // (in the order of Op); a plain goto to `next` keeps destructors of the case's locals.
  static const void* const kTargets[] = {
      &&L_kConst,
      &&L_kUndefined,
      &&L_kTrue,
      &&L_kFalse,
      &&L_kPop,
      &&L_kGetGlobal,
      &&L_kSetGlobal,
      &&L_kGetLocal,
      &&L_kSetLocal,
      &&L_kGetFree,
      &&L_kSetFree,
      &&L_kGetBuiltin,
      &&L_kBinary,
      &&L_kEqual,
      &&L_kNotEqual,
      &&L_kNot,
      &&L_kNeg,
      &&L_kBitNot,
      &&L_kJump,
      &&L_kJumpFalsy,
      &&L_kAndJump,
      &&L_kOrJump,
      &&L_kArray,
      &&L_kMap,
      &&L_kError,
      &&L_kImmutable,
      &&L_kIndex,
      &&L_kSlice,
      &&L_kCall,
      &&L_kTailCall,
      &&L_kReturn,
      &&L_kClosure,
      &&L_kSetSel,
      &&L_kIterInit,
      &&L_kIterNext,
      &&L_kIterKey,
      &&L_kIterValue,
      &&L_kSetLocalDefine,
      &&L_kAppendVar,
      &&L_kLocalConstBinary,
      &&L_kLocalLocalBinary,
  };
  // The table is indexed by the opcode's numeric value, so it must list every Op in declaration
  // order. The assert catches a wrong count but not a reordering.
  static_assert(sizeof(kTargets) / sizeof(kTargets[0]) == static_cast<size_t>(Op::kLocalLocalBinary) + 1);
#define NEXT() goto next
  Instr in;
  {
  next:
    in = *ip++;
    // Uses the labels-as-values extension of GCC and Clang.
    goto *kTargets[static_cast<uint8_t>(in.op)];
    {
      // These pushes initialise the slot above sp without assigning to it. They depend on that
      // slot holding no reference, which the Drop calls and the *--sp = Value() clears keep true.
      L_kConst: (sp++)->InitCopy(consts[in.a]); NEXT();
      L_kUndefined: (sp++)->SetUndefined(); NEXT();
      L_kTrue: (sp++)->SetBool(true); NEXT();
      L_kFalse: (sp++)->SetBool(false); NEXT();
      L_kPop: (--sp)->Drop(); NEXT();
      L_kGetGlobal: (sp++)->InitCopy(globals[in.a]); NEXT();
      L_kSetGlobal: globals[in.a] = std::move(*--sp); NEXT();
      L_kGetLocal: (sp++)->InitCopy(base[in.a]); NEXT();
      L_kSetLocal:
      L_kSetLocalDefine: base[in.a] = std::move(*--sp); NEXT();
      // Free variables go through the upvalue's location, which points at the stack slot while it
      // is open and at the upvalue's own copy once it is closed.
      L_kGetFree: (sp++)->InitCopy(*frame->fn->free[in.a].As<UpvalueObj>()->location); NEXT();
      L_kSetFree: *frame->fn->free[in.a].As<UpvalueObj>()->location = std::move(*--sp); NEXT();
      L_kGetBuiltin: (sp++)->InitCopy(builtins_[in.a]); NEXT();
      // When both operands are ints, the result is computed here and ip skips the next two
      // instructions. Otherwise only the left value is pushed, and those two instructions run as
      // usual.
      L_kLocalConstBinary:
      L_kLocalLocalBinary: {
        const Value& l = base[in.a];
        const Value& r = in.op == Op::kLocalConstBinary ? consts[in.y] : base[in.y];
        if (l.Is(Type::kInt) && r.Is(Type::kInt)) {
          int64_t a = l.AsInt(), b = r.AsInt();
          ip += 2;
          bool c;
          // in.x holds the operator. Anything other than +, -, <, <= and > is taken as >=.
          switch (static_cast<Tok>(in.x)) {
            case Tok::kAdd: (sp++)->SetInt(static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b))); NEXT();
            case Tok::kSub: (sp++)->SetInt(static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b))); NEXT();
            case Tok::kLess: c = a < b; break;
            case Tok::kLessEq: c = a <= b; break;
            case Tok::kGreater: c = a > b; break;
            default: c = a >= b; break;
          }
          // A comparison that an if or a loop tests at once takes the branch here.
          if (ip->op == Op::kJumpFalsy) {
            // A jump operand is an absolute offset into the current function's code.
            ip = c ? ip + 1 : frame->fn->proto->code.data() + ip->a;
            NEXT();
          }
          (sp++)->SetBool(c);
          NEXT();
        }
        (sp++)->InitCopy(l);
        NEXT();
      }
      L_kBinary: {
        Value& l = sp[-2];
        const Value& r = sp[-1];
        auto op = static_cast<Tok>(in.x);
        if (l.Is(Type::kInt) && r.Is(Type::kInt)) {
          int64_t a = l.AsInt(), b = r.AsInt();
          // Both hold no reference: overwritten and popped as they are.
          switch (op) {
            case Tok::kAdd: l.SetInt(static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b))); --sp; NEXT();
            case Tok::kSub: l.SetInt(static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b))); --sp; NEXT();
            case Tok::kLess: l.SetBool(a < b); --sp; NEXT();
            case Tok::kLessEq: l.SetBool(a <= b); --sp; NEXT();
            case Tok::kGreater: l.SetBool(a > b); --sp; NEXT();
            case Tok::kGreaterEq: l.SetBool(a >= b); --sp; NEXT();
            default: break;
          }
        }
        // Tried before BinaryOp: *ip is already the instruction after this one, which
        // CanAppendInPlace checks for a store into the same variable.
        if (op == Tok::kAdd && l.Is(Type::kString) && CanAppendInPlace(l, *ip, base)) {
          if (!AppendInPlace(l, r)) {
            SYNC_OUT();
            return false;
          }
          *--sp = Value();
          NEXT();
        }
        auto res = BinaryOp(op, l, r);
        if (!res) {
          if (res.error() == ErrInvalidOperator) {
            FAIL(fmt::format("invalid operation: {} {} {}", TypeName(l), TokName(op), TypeName(r)));
          }
          FAIL(ErrorText(res.error()));
        }
        *--sp = Value();
        l = std::move(*res);
        NEXT();
      }
      L_kEqual:
      L_kNotEqual: {
        Value& l = sp[-2];
        if (l.Is(Type::kInt) && sp[-1].Is(Type::kInt)) {
          bool eq = l.AsInt() == sp[-1].AsInt();
          --sp;
          l.SetBool(in.op == Op::kEqual ? eq : !eq);
          NEXT();
        }
        auto r = Equals(l, sp[-1]);
        if (!r) FAIL(ErrorText(r.error()));
        (--sp)->Drop();
        l = Value::Bool(in.op == Op::kEqual ? *r : !*r);
        NEXT();
      }
      L_kNot: sp[-1] = Value::Bool(IsFalsy(sp[-1])); NEXT();
      L_kNeg: {
        Value& v = sp[-1];
        if (v.Is(Type::kInt)) {
          // Negating through unsigned keeps -INT64_MIN defined: it wraps to INT64_MIN.
          v = Value::Int(static_cast<int64_t>(0 - static_cast<uint64_t>(v.AsInt())));
        } else if (v.Is(Type::kFloat)) {
          v = Value::Float(-v.AsFloat());
        } else {
          FAIL(fmt::format("invalid operation: -{}", TypeName(v)));
        }
        NEXT();
      }
      L_kBitNot: {
        Value& v = sp[-1];
        if (!v.Is(Type::kInt)) FAIL(fmt::format("invalid operation: ^{}", TypeName(v)));
        v = Value::Int(~v.AsInt());
        NEXT();
      }
      L_kJump:
        // Only backward jumps, whose target is at or before this instruction, poll the abort flag,
        // which catches every loop iteration. Every jump may run the collector, so state is
        // published first.
        if (in.a <= ip - 1 - frame->fn->proto->code.data() && abort_.load(std::memory_order_relaxed)) {
          FAIL("script aborted");
        }
        if (heap_ != nullptr) {
          SYNC_OUT();
          heap_->MaybeCollect();
        }
        ip = frame->fn->proto->code.data() + in.a;
        NEXT();
      L_kJumpFalsy: {
        Value* c = --sp;
        bool falsy;
        // A bool holds no reference, so only other kinds are dropped after the test.
        if (c->Is(Type::kBool)) {
          falsy = !c->AsBool();
        } else {
          falsy = IsFalsy(*c);
          c->Drop();
        }
        if (falsy) ip = frame->fn->proto->code.data() + in.a;
        NEXT();
      }
      // When the left operand decides the result (falsy for &&, truthy for ||), it stays on the
      // stack as the result and control jumps. Otherwise it is popped, and the right side is
      // evaluated.
      L_kAndJump:
        if (IsFalsy(sp[-1])) {
          ip = frame->fn->proto->code.data() + in.a;
        } else {
          *--sp = Value();
        }
        NEXT();
      L_kOrJump:
        if (!IsFalsy(sp[-1])) {
          ip = frame->fn->proto->code.data() + in.a;
        } else {
          *--sp = Value();
        }
        NEXT();
      // The in.a elements move into the array in push order, and the array takes the first
      // element's slot.
      L_kArray: {
        std::vector<Value> items;
        items.reserve(in.a);
        Value* first = sp - in.a;
        for (Value* v = first; v < sp; ++v) items.push_back(std::move(*v));
        sp = first;
        *sp++ = New<ArrayObj>(std::move(items));
        NEXT();
      }
      // Slots come in key-value pairs, in.a pairs in all. Each key is read as a string, and a
      // repeated key is Set again with the later value.
      L_kMap: {
        ValueMap m;
        Value* first = sp - 2 * in.a;
        for (Value* v = first; v < sp; v += 2) {
          m.Set(StringOf(v[0]), std::move(v[1]));
          // Only the values were moved out, so the key slots are cleared by hand.
          v[0] = Value();
        }
        sp = first;
        *sp++ = New<MapObj>(std::move(m));
        NEXT();
      }
      L_kError: sp[-1] = New<ErrorObj>(std::move(sp[-1])); NEXT();
      L_kImmutable: sp[-1] = MakeImmutable(sp[-1]); NEXT();
      L_kIndex: {
        Value& x = sp[-2];
        const Value& index = sp[-1];
        if (x.Is(Type::kArray) && index.Is(Type::kInt)) {
          const auto& items = x.As<ArrayObj>()->items;
          int64_t i = index.AsInt();
          // The element is copied out before the index slot is cleared and x is overwritten, since
          // overwriting x may release the array that v came from.
          Value v = (i >= 0 && static_cast<uint64_t>(i) < items.size()) ? items[i] : Value();
          *--sp = Value();
          x = std::move(v);
          NEXT();
        }
        auto r = IndexGet(x, index);
        if (!r) {
          if (r.error() == ErrNotIndexable) FAIL(fmt::format("not indexable: {}", TypeName(index)));
          if (r.error() == ErrInvalidIndexType) FAIL(fmt::format("invalid index type: {}", TypeName(index)));
          FAIL(ErrorText(r.error()));
        }
        *--sp = Value();
        x = std::move(*r);
        NEXT();
      }
      L_kSlice: {
        // Bit 0 of in.x marks a low bound and bit 1 a high bound, and n counts how many were
        // pushed above x. a[1:] has in.x 1 with lo at x+1, a[:3] has in.x 2 with hi at x+1, and
        // a[1:3] puts them at x+1 and x+2.
        int n = (in.x & 1) + ((in.x >> 1) & 1);
        Value* x = sp - n - 1;
        const Value* lo = (in.x & 1) ? x + 1 : nullptr;
        const Value* hi = (in.x & 2) ? x + n : nullptr;
        if (lo && !lo->Is(Type::kInt)) FAIL(fmt::format("invalid slice index type: {}", TypeName(*lo)));
        int64_t len;
        switch (x->type()) {
          case Type::kArray:
          case Type::kImmutableArray: len = static_cast<int64_t>(x->As<ArrayObj>()->items.size()); break;
          case Type::kString: len = static_cast<int64_t>(StringOf(*x).size()); break;
          case Type::kBytes: len = static_cast<int64_t>(x->As<BytesObj>()->b.size()); break;
          default: FAIL(fmt::format("not indexable: {}", TypeName(*x)));
        }
        if (hi && !hi->Is(Type::kInt)) FAIL(fmt::format("invalid slice index type: {}", TypeName(*hi)));
        int64_t l = lo ? lo->AsInt() : 0;
        int64_t h = hi ? hi->AsInt() : len;
        // l > h fails before clamping, while bounds outside 0..len are clamped silently. For a
        // 5-item array, a[-2:10] gives all 5 items, but a[3:1] fails.
        if (l > h) FAIL(fmt::format("invalid slice index: {} > {}", l, h));
        l = std::clamp<int64_t>(l, 0, len);
        h = std::clamp<int64_t>(h, 0, len);
        Value result;
        switch (x->type()) {
          // Strings are sliced by byte offset, unlike indexing, which counts runes.
          case Type::kString: result = NewString(StringOf(*x).substr(l, h - l)); break;
          case Type::kBytes: result = New<BytesObj>(x->As<BytesObj>()->b.substr(l, h - l)); break;
          default: {
            const auto& items = x->As<ArrayObj>()->items;
            result = New<ArrayObj>(std::vector<Value>(items.begin() + l, items.begin() + h));
          }
        }
        while (sp > x + 1) *--sp = Value();
        *x = std::move(result);
        NEXT();
      }
      L_kCall:
      L_kTailCall: {
        int nargs = in.a;
        // The common call, of a script function with its number of arguments, here; the
        // rest (and every error) in CallValue.
        if (Value* callee = sp - nargs - 1; in.x == 0 && callee->Is(Type::kCompiledFunction)) {
          auto* fn = callee->As<FunctionObj>();
          const FunctionProto& p = *fn->proto;
          Value* callee_base = callee + 1;
          Value* need = callee_base + p.num_locals + p.max_stack + 16;
          // The inline path needs all of these: no spread, no varargs, the exact arity, not a self
          // tail call, free frame and stack room, and no abort. A tail call to another function
          // runs here as a plain call. Anything else goes to CallValue, which also reports the
          // errors.
          if (!p.varargs && nargs == p.num_params && (in.op == Op::kCall || fn != frame->fn) &&
              depth_ < static_cast<size_t>(kMaxFrames) && need < stack_ + kStackSize &&
              !abort_.load(std::memory_order_relaxed)) {
            if (heap_ != nullptr) heap_->MaybeCollect();
            if (need > high_) Reserve(need);
            for (Value* v = callee_base + nargs; v < callee_base + p.num_locals; ++v) v->SetUndefined();
            // The caller's ip is saved so that kReturn resumes right after this call.
            frame->ip = ip;
            frame = &frames_[depth_++];
            *frame = Frame{fn, p.code.data(), callee_base};
            ip = frame->ip;
            base = callee_base;
            sp = callee_base + p.num_locals;
            NEXT();
          }
        }
        SYNC_OUT();
        // Expanding a spread changes nargs and so where the callee sits, which is why the callee
        // is found only afterwards.
        if (in.x && !SpreadLast(&nargs)) return false;
        Value* callee = sp_ - nargs - 1;
        if (abort_.load(std::memory_order_relaxed)) return Fail("script aborted");
        if (heap_ != nullptr) heap_->MaybeCollect();
        if (!CallValue(callee, nargs, in.op == Op::kTailCall)) return false;
        SYNC_IN();
        NEXT();
      }
      // in.x says whether a value was pushed, and without one the result is undefined. Upvalues
      // over this frame's slots close before those slots are dropped. Everything from the callee
      // slot up is dropped, and the result takes the callee's place, where the caller expects it.
      L_kReturn: {
        Value result;
        if (in.x) result.InitMove(*--sp);
        if (open_upvalues_ != nullptr) CloseUpvalues(base);
        Value* callee = base - 1;
        for (Value* v = callee; v < sp; ++v) v->Drop();
        sp = callee;
        (sp++)->InitMove(result);
        --depth_;
        // Returning from main clears its result and leaves the stack empty, so Execute ends in
        // success.
        if (depth_ == 0) {
          *--sp = Value();
          sp_ = sp;
          return true;
        }
        sp_ = sp;
        SYNC_IN();
        NEXT();
      }
      // The constant holds the function whose proto lists the captures. A capture of a local is
      // shared through CaptureUpvalue. Otherwise it passes on one of the running function's own
      // free variables, as the same upvalue.
      L_kClosure: {
        auto* proto_fn = consts[in.a].As<FunctionObj>();
        auto* fn = new FunctionObj(proto_fn->proto);
        Value v = Value::Obj(fn);
        fn->free.reserve(proto_fn->proto->captures.size());
        for (const Capture& c : proto_fn->proto->captures) {
          fn->free.push_back(c.from_local ? CaptureUpvalue(base + c.index) : frame->fn->free[c.index]);
        }
        *sp++ = std::move(v);
        NEXT();
      }
      L_kSetSel: {
        Value* target;
        // in.x picks the variable kind: 0 is a global, 1 is a local, and anything else is a free
        // variable reached through its upvalue location. in.y is the number of indices.
        switch (in.x) {
          case 0: target = &globals[in.a]; break;
          case 1: target = base + in.a; break;
          default: target = frame->fn->free[in.a].As<UpvalueObj>()->location; break;
        }
        SYNC_OUT();
        if (!SetSelector(target, in.y)) return false;
        sp = sp_;
        NEXT();
      }
      L_kAppendVar: {
        Value* target;
        switch (in.x) {
          case 0: target = &globals[in.a]; break;
          case 1: target = base + in.a; break;
          default: target = frame->fn->free[in.a].As<UpvalueObj>()->location; break;
        }
        Value* first = sp - in.y;
        // The in.y stacked values are appended in place only when the variable holds the sole
        // reference to a mutable array, so no other holder sees the change.
        if (target->Is(Type::kArray) && target->AsObject()->refs() == 1) {
          auto* array = target->As<ArrayObj>();
          for (Value* v = first; v < sp; ++v) array->items.push_back(std::move(*v));
          array->Recount();
        } else if (target->Is(Type::kArray) || target->Is(Type::kImmutableArray)) {
          // Otherwise a new array replaces the variable, leaving other holders' arrays untouched.
          // An immutable array becomes a new array built the same way as in kArray.
          std::vector<Value> items = target->As<ArrayObj>()->items;
          for (Value* v = first; v < sp; ++v) items.push_back(std::move(*v));
          *target = New<ArrayObj>(std::move(items));
        } else {
          FAIL(fmt::format(
              "invalid type for argument 'first' in call to 'builtin-function:append': expected array, found {}",
              TypeName(*target)));
        }
        sp = first;
        NEXT();
      }
      L_kIterInit: {
        // The iterable on the stack is replaced by its iterator, and For gives null for kinds that
        // cannot be iterated.
        std::unique_ptr<IteratorObj> it = IteratorObj::For(sp[-1]);
        if (it == nullptr) FAIL(fmt::format("not iterable: {}", TypeName(sp[-1])));
        sp[-1] = Value::Obj(it.release());
        NEXT();
      }
      L_kIterNext:
        // Each step polls the abort flag, as backward jumps do. When Next reports the end, the
        // iterator is popped and control jumps to in.a.
        if (abort_.load(std::memory_order_relaxed)) FAIL("script aborted");
        if (!sp[-1].As<IteratorObj>()->Next()) {
          *--sp = Value();
          ip = frame->fn->proto->code.data() + in.a;
        }
        NEXT();
      L_kIterKey: {
        // Key and Val read the current element without popping the iterator, which stays below for
        // the next kIterNext.
        Value k = sp[-1].As<IteratorObj>()->Key();
        *sp++ = std::move(k);
        NEXT();
      }
      L_kIterValue: {
        Value v = sp[-1].As<IteratorObj>()->Val();
        *sp++ = std::move(v);
        NEXT();
      }
    }
  }
  // Every handler ends in NEXT() or a return, so control never falls out of the dispatch block.
  __builtin_unreachable();
#undef NEXT
#undef SYNC_OUT
#undef SYNC_IN
#undef FAIL
}

}  // namespace tengo
