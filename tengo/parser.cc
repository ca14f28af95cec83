/*
 * Parses script text into a ParsedFile of statement and expression trees, or reports its earliest
 * syntax error with a count of the others. Parser reads tokens from a Scanner one at a time, with
 * the current token in tok_, and builds nodes by recursive descent. Each error is thrown as Bail.
 * The statement lists in File and Block catch it, and Recover skips to a point where parsing can
 * resume. Errors are kept one per line, up to kMaxErrors. Depth and TreeGrowth bound both
 * recursion and tree depth, and breaking either bound ends parsing. Parse runs File once and
 * returns Result's error in place of the tree whenever any error was recorded.
 */
#include "tengo/parser.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "tengo/go_strconv.h"
#include "tengo/unicode.h"

namespace tengo {
namespace {

// Thrown inside the parser only: caught by the statement lists, which record the error
// and resume at the next statement, or by Parse when the error ends parsing.
struct Bail {};

// After this many errors parsing gives up, as the reference does.
constexpr size_t kMaxErrors = 11;

// Nesting bounds: recursion of the parser itself, and the depth of the tree it builds
// (long operator and selector chains nest without recursing here, but the compiler and
// the tree's destructor recurse over them).
constexpr int kMaxNesting = 500;
// Checked against tree_, which Depth and TreeGrowth both raise, so it bounds recursive nesting and
// left-nested chains together.
constexpr int kMaxTreeDepth = 10000;

// One instance serves one text: File is called once, then Result.
class Parser {
 public:
  // src_ is only a view, so the text must outlive the parser; Line counts newlines in it.
  explicit Parser(std::string_view src) : src_(src), scanner_(src) {}

  ParsedFile File() {
    ParsedFile f;
    // Primes tok_ with the first token; a scanner failure here throws straight out to Parse.
    Next();
    while (tok_.tok != Tok::kEOF) {
      // Recover compares against this so it does not stop at the keyword that began the failed
      // statement.
      int start = tok_.pos;
      // A `}` ends the statement list; only the end of the text may follow it.
      if (tok_.tok == Tok::kRBrace) {
        // ErrorExpected always throws; catching it here records the error and then ends the loop.
        try {
          ErrorExpected(tok_.pos, "'EOF'");
        } catch (const Bail&) {
        }
        break;
      }
      try {
        f.stmts.push_back(Statement());
      } catch (const Bail&) {
        // At top level a `}` is not a resting point, so in_block is false; Recover rethrows once
        // the error is fatal.
        Recover(start, false);
      }
    }
    return f;
  }

  // The first error, with the number of further ones; nothing when the text parsed.
  [[nodiscard]] std::optional<SyntaxError> Result() const {
    if (errors_.empty()) return std::nullopt;
    // The first by position: a character the scanner rejected may lie before an error the
    // parser found at the token ahead of it.
    SyntaxError e = *std::min_element(errors_.begin(), errors_.end(), [](const SyntaxError& a, const SyntaxError& b) {
      return a.pos < b.pos || (a.pos == b.pos && a.message < b.message);
    });
    // Counts the errors besides the one reported: three recorded errors give more = 2.
    e.more = static_cast<int>(errors_.size()) - 1;
    return e;
  }

 private:
  // RAII guard for one level of recursion, counted in both depth_ and tree_; passing kMaxNesting
  // is fatal.
  struct Depth {
    explicit Depth(Parser* p) : p(p) {
      ++p->tree_;
      if (++p->depth_ > kMaxNesting) p->Fatal(p->tok_.pos, "nesting too deep");
    }
    ~Depth() {
      --p->depth_;
      --p->tree_;
    }
    Parser* p;
  };

  // Advances the single token of lookahead; every other method consumes tokens only through here.
  void Next() {
    tok_ = scanner_.Next();
    // The scanner's complaints about illegal characters all count, even on one line.
    for (SyntaxError& e : scanner_.TakeIllegal()) {
      if (!fatal_) errors_.push_back(std::move(e));
    }
    if (scanner_.Failed()) {
      // The scanner cannot go on past its error, so neither can the parser.
      if (!fatal_) errors_.push_back(*scanner_.Failed());
      fatal_ = true;
      throw Bail{};
    }
  }

  // Records an error, at most one per line, and unwinds to the enclosing statement list.
  [[noreturn]] void Error(int pos, std::string msg) {
    // Only the first error on a line is kept, judged against the last one recorded, which Line
    // expects to come in ascending order.
    if (errors_.empty() || Line(errors_.back().pos) != Line(pos)) {
      // With 11 errors already kept, a further error on a new line ends parsing instead of being
      // recorded.
      if (errors_.size() >= kMaxErrors) {
        fatal_ = true;
        throw Bail{};
      }
      errors_.push_back(SyntaxError{pos, std::move(msg)});
    }
    throw Bail{};
  }

  // An error that ends parsing at once (the parser's own limits).
  [[noreturn]] void Fatal(int pos, std::string msg) {
    // A fatal error is still recorded if nothing fatal came before and the limit is not reached.
    if (!fatal_ && errors_.size() < kMaxErrors) errors_.push_back(SyntaxError{pos, std::move(msg)});
    fatal_ = true;
    throw Bail{};
  }

  // The line of an offset, counted on from the last one asked for (errors come in order).
  int Line(int pos) {
    // Offsets are clamped into the text. The newline count resumes from the last offset asked for:
    // asking for 10 and then 30 scans only bytes 10 to 30, while a smaller offset restarts from 0.
    auto at = static_cast<size_t>(std::clamp<int>(pos, 0, static_cast<int>(src_.size())));
    if (at < line_at_) line_at_ = 0, line_ = 0;
    line_ += static_cast<int>(std::count(src_.begin() + line_at_, src_.begin() + at, '\n'));
    line_at_ = at;
    return line_;
  }

  // The keywords at which recovery may pick up a new statement.
  static bool StartsStatement(Tok t) {
    return t == Tok::kBreak || t == Tok::kContinue || t == Tok::kFor || t == Tok::kIf || t == Tok::kReturn ||
           t == Tok::kExport;
  }

  // After an error in the statement that began at `start`: skips to the next statement
  // keyword outside the brackets the skipped text opens, or to the `}` that closes the
  // enclosing block. Rethrows when the error ends parsing.
  void Recover(int start, bool in_block) {
    if (fatal_) throw Bail{};
    int nesting = 0;
    while (tok_.tok != Tok::kEOF) {
      if (nesting == 0) {
        // Without the start check, a statement that failed on its own first keyword would be
        // retried at the same token forever.
        if (StartsStatement(tok_.tok) && tok_.pos != start) return;
        if (tok_.tok == Tok::kRBrace && in_block) return;
      }
      switch (tok_.tok) {
        case Tok::kLBrace: case Tok::kLParen: case Tok::kLBrack: ++nesting; break;
        // Clamped so that stray closers in the skipped text cannot push nesting negative.
        case Tok::kRBrace: case Tok::kRParen: case Tok::kRBrack: nesting = std::max(nesting - 1, 0); break;
        default: break;
      }
      // A scanner failure here throws Bail out of Recover, past the list that called it.
      Next();
    }
  }

  [[noreturn]] void ErrorExpected(int pos, std::string_view what) {
    std::string msg = fmt::format("expected {}", what);
    // The "found" part is added only when the error is at the current token; errors placed at an
    // earlier expression's position read just "expected X".
    if (pos == tok_.pos) {
      // A semicolon whose literal is "\n" is one inserted at a line end, so it is reported as a
      // newline.
      if (tok_.tok == Tok::kSemicolon && tok_.lit == "\n") {
        msg += ", found newline";
      } else if (IsLiteral(tok_.tok)) {
        // Literals show their own text, e.g. "expected ';', found 42".
        msg += ", found " + tok_.lit;
      } else {
        msg += fmt::format(", found '{}'", TokName(tok_.tok));
      }
    }
    Error(pos, std::move(msg));
  }

  // Returns the position of the token it consumed.
  int Expect(Tok t) {
    int pos = tok_.pos;
    if (tok_.tok != t) ErrorExpected(pos, fmt::format("'{}'", TokName(t)));
    Next();
    return pos;
  }

  void ExpectSemi() {
    switch (tok_.tok) {
      // `)` and `}` end a statement without a semicolon and are left for the caller, as in `{ a
      // }`.
      case Tok::kRParen:
      case Tok::kRBrace:
        return;
      case Tok::kSemicolon:
        Next();
        return;
      default:
        ErrorExpected(tok_.pos, "';'");
    }
  }

  // After an element of a list closed by `closing`: true when another element follows.
  bool ExpectComma(Tok closing, std::string_view want) {
    // A comma directly before the closer is an error: `f(a,)` gives "expected call argument, found
    // ')'".
    if (tok_.tok == Tok::kComma) {
      Next();
      if (tok_.tok == closing) ErrorExpected(tok_.pos, want);
      return true;
    }
    // Skips the semicolon inserted after the last element when the closer sits on the next line;
    // returning false ends the list and the caller's Expect checks the closer.
    if (tok_.tok == Tok::kSemicolon && tok_.lit == "\n") Next();
    return false;
  }

  StmtPtr NewStmt(StmtKind k, int pos) {
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->pos = pos;
    return s;
  }
  ExprPtr NewExpr(ExprKind k, int pos) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->pos = pos;
    return e;
  }

  // Tokens that can begin an expression go to SimpleStatement; the Depth guard bounds nesting
  // through blocks in function literals.
  StmtPtr Statement() {
    Depth d(this);
    switch (tok_.tok) {
      case Tok::kIdent: case Tok::kFunc: case Tok::kError: case Tok::kImmutable:
      case Tok::kInt: case Tok::kFloat: case Tok::kChar: case Tok::kString:
      case Tok::kTrue: case Tok::kFalse: case Tok::kUndefined: case Tok::kImport:
      case Tok::kLParen: case Tok::kLBrace: case Tok::kLBrack:
      case Tok::kAdd: case Tok::kSub: case Tok::kMul: case Tok::kAnd: case Tok::kXor:
      case Tok::kNot: {
        StmtPtr s = SimpleStatement(false);
        ExpectSemi();
        return s;
      }
      case Tok::kReturn: {
        auto s = NewStmt(StmtKind::kReturn, tok_.pos);
        Next();
        // A bare `return` is followed by `;` or `}` and carries no value.
        if (tok_.tok != Tok::kSemicolon && tok_.tok != Tok::kRBrace) s->x = Expression();
        ExpectSemi();
        return s;
      }
      case Tok::kExport: {
        auto s = NewStmt(StmtKind::kExport, tok_.pos);
        Next();
        s->x = Expression();
        ExpectSemi();
        return s;
      }
      case Tok::kIf:
        return IfStatement();
      case Tok::kFor:
        return ForStatement();
      case Tok::kBreak:
      case Tok::kContinue: {
        auto s = NewStmt(tok_.tok == Tok::kBreak ? StmtKind::kBreak : StmtKind::kContinue, tok_.pos);
        Next();
        if (tok_.tok == Tok::kIdent) Next();  // a label: accepted and ignored
        ExpectSemi();
        return s;
      }
      // An empty statement consumes its `;`.
      case Tok::kSemicolon: {
        auto s = NewStmt(StmtKind::kEmpty, tok_.pos);
        Next();
        return s;
      }
      case Tok::kRBrace:
        return NewStmt(StmtKind::kEmpty, tok_.pos);
      default:
        ErrorExpected(tok_.pos, "statement");
    }
  }

  // Errors inside are recovered one statement at a time; in_block lets Recover stop at the closing
  // `}`. Reaching EOF makes the final Expect fail into the enclosing list.
  StmtPtr Block() {
    auto s = NewStmt(StmtKind::kBlock, tok_.pos);
    Expect(Tok::kLBrace);
    while (tok_.tok != Tok::kRBrace && tok_.tok != Tok::kEOF) {
      int start = tok_.pos;
      try {
        s->list.push_back(Statement());
      } catch (const Bail&) {
        Recover(start, true);
      }
    }
    Expect(Tok::kRBrace);
    return s;
  }

  StmtPtr SimpleStatement(bool for_in) {
    int pos = tok_.pos;
    // Reads a whole expression list first; the token after it decides what kind of statement this
    // is.
    std::vector<ExprPtr> x = ExpressionList();
    switch (tok_.tok) {
      case Tok::kAssign:
      case Tok::kDefine: {
        auto s = NewStmt(StmtKind::kAssign, pos);
        s->op = tok_.tok;
        Next();
        s->lhs = std::move(x);
        s->rhs = ExpressionList();
        return s;
      }
      case Tok::kIn:
        // Only ForStatement passes for_in, so `in` elsewhere falls through as the end of an
        // expression statement.
        if (for_in) {
          auto s = NewStmt(StmtKind::kForIn, pos);
          Next();
          s->x = Expression();
          for (auto& e : x) {
            // Both names must be plain identifiers; `for a.b in x` fails at a.b.
            if (e->kind != ExprKind::kIdent) ErrorExpected(e->pos, "identifier");
          }
          // E.g. `for a, b, c in x` is reported at a.
          if (x.size() > 2) ErrorExpected(x[0]->pos, "1 or 2 expressions");
          if (x.size() == 2) {
            s->key = x[0]->str;
            s->key_pos = x[0]->pos;
            s->value = x[1]->str;
            s->value_pos = x[1]->pos;
          } else {
            // With one name, the key is bound to `_` and the name takes the element value, so `for
            // v in xs` yields values; key_pos stays at its default.
            s->key.assign(1, '_');
            s->value = x[0]->str;
            s->value_pos = x[0]->pos;
          }
          return s;
        }
        break;
      default:
        break;
    }
    // Compound assignment, ++/-- and expression statements take exactly one left expression; `a,
    // b` alone is an error.
    if (x.size() > 1) ErrorExpected(x[0]->pos, "1 expression");
    switch (tok_.tok) {
      case Tok::kAddAssign: case Tok::kSubAssign: case Tok::kMulAssign: case Tok::kQuoAssign:
      case Tok::kRemAssign: case Tok::kAndAssign: case Tok::kOrAssign: case Tok::kXorAssign:
      case Tok::kShlAssign: case Tok::kShrAssign: case Tok::kAndNotAssign: {
        auto s = NewStmt(StmtKind::kAssign, pos);
        s->op = tok_.tok;
        Next();
        s->lhs = std::move(x);
        // Compound assignment takes one right-hand expression, where = and := take a list.
        s->rhs.push_back(Expression());
        return s;
      }
      case Tok::kInc:
      case Tok::kDec: {
        auto s = NewStmt(StmtKind::kIncDec, pos);
        s->op = tok_.tok;
        Next();
        s->lhs = std::move(x);
        return s;
      }
      default: {
        auto s = NewStmt(StmtKind::kExpr, pos);
        s->x = std::move(x[0]);
        return s;
      }
    }
  }

  // The condition of an if or for from a parsed simple statement.
  ExprPtr Condition(StmtPtr s, std::string_view what) {
    // Null stands for an absent condition, as in `for ;; {}`. Anything but an expression statement
    // is rejected: `if a = 1 {` gives "expected boolean expression, found assignment".
    if (s == nullptr) return nullptr;
    if (s->kind == StmtKind::kExpr) return std::move(s->x);
    Error(s->pos, fmt::format("expected {}, found {}", what,
                              s->kind == StmtKind::kAssign ? "assignment" : "simple statement"));
  }

  StmtPtr IfStatement() {
    auto s = NewStmt(StmtKind::kIf, tok_.pos);
    Expect(Tok::kIf);
    // `if {` and `if ; x {` are caught before parsing, so each gets its specific message.
    if (tok_.tok == Tok::kLBrace) Error(tok_.pos, "missing condition in if statement");
    if (tok_.tok == Tok::kSemicolon) Error(tok_.pos, "missing init in if statement");
    StmtPtr init = SimpleStatement(false);
    StmtPtr cond;
    if (tok_.tok == Tok::kLBrace) {
      // A single simple statement before `{` is the condition; moving it out leaves init null.
      cond = std::move(init);
    } else if (tok_.tok == Tok::kSemicolon) {
      Next();
      cond = SimpleStatement(false);  // `if x := 1; {}` reads `{}` as a map
    } else {
      Error(tok_.pos, "missing condition in if statement");
    }
    s->init = std::move(init);
    s->x = Condition(std::move(cond), "boolean expression");
    s->then = Block();
    if (tok_.tok == Tok::kElse) {
      Next();
      if (tok_.tok == Tok::kIf) {
        s->els = IfStatement();
      } else if (tok_.tok == Tok::kLBrace) {
        s->els = Block();
        // An else-if handles its own terminator through the recursive IfStatement, so only a plain
        // else block needs it here.
        ExpectSemi();
      } else {
        ErrorExpected(tok_.pos, "if or {");
      }
    } else {
      ExpectSemi();
    }
    return s;
  }

  // Handles `for {}`, `for cond {}`, `for init; cond; post {}` and `for k, v in x {}`.
  StmtPtr ForStatement() {
    int pos = tok_.pos;
    Expect(Tok::kFor);
    StmtPtr s1, s2, s3;
    if (tok_.tok != Tok::kLBrace) {
      if (tok_.tok != Tok::kSemicolon) {
        s2 = SimpleStatement(true);
        if (s2->kind == StmtKind::kForIn) {
          // A for-in statement is positioned at the `for` keyword rather than at its first name.
          s2->pos = pos;
          s2->then = Block();
          ExpectSemi();
          return s2;
        }
      }
      if (tok_.tok == Tok::kSemicolon) {
        Next();
        // A semicolon after the first statement makes it the init. In `for ; c; {` both the init
        // and s2 start out null.
        s1 = std::move(s2);
        if (tok_.tok != Tok::kSemicolon) s2 = SimpleStatement(false);
        // The second semicolon is required: `for a; b {` fails here.
        Expect(Tok::kSemicolon);
        // The post statement is absent when `{` follows directly.
        if (tok_.tok != Tok::kLBrace) s3 = SimpleStatement(false);
      }
    }
    auto s = NewStmt(StmtKind::kFor, pos);
    s->init = std::move(s1);
    s->x = Condition(std::move(s2), "condition expression");
    s->post = std::move(s3);
    s->then = Block();
    ExpectSemi();
    return s;
  }

  std::vector<ExprPtr> ExpressionList() {
    std::vector<ExprPtr> list;
    list.push_back(Expression());
    while (tok_.tok == Tok::kComma) {
      Next();
      list.push_back(Expression());
    }
    return list;
  }

  // The conditional binds looser than every binary operator and nests to the right: in `a ? b : c
  // ? d : e`, the else branch is `c ? d : e`.
  ExprPtr Expression() {
    Depth d(this);
    ExprPtr x = Binary(1);
    if (tok_.tok == Tok::kQuestion) {
      auto c = NewExpr(ExprKind::kCond, x->pos);
      Next();
      c->a = std::move(x);
      c->b = Expression();
      Expect(Tok::kColon);
      c->c = Expression();
      return c;
    }
    return x;
  }

  // Counts the tree depth a loop adds, and gives it back when the loop ends.
  struct TreeGrowth {
    explicit TreeGrowth(Parser* p) : p(p) {}
    ~TreeGrowth() { p->tree_ -= n; }
    void Add() {
      ++n;
      if (++p->tree_ > kMaxTreeDepth) p->Fatal(p->tok_.pos, "nesting too deep");
    }
    Parser* p;
    int n = 0;
  };

  // Precedence climbing. Operators binding at least prec1 are taken in a loop, and the right
  // operand is parsed at prec + 1, which makes them left-associative. For `a - b - c`, the inner
  // call returns b at the second `-`, giving (a-b), and the loop then builds ((a-b)-c). Precedence
  // 0 marks a token that is not an operator.
  ExprPtr Binary(int prec1) {
    ExprPtr x = Unary();
    TreeGrowth growth(this);
    for (;;) {
      Tok op = tok_.tok;
      int prec = Precedence(op);
      if (prec < prec1 || prec == 0) return x;
      growth.Add();
      Next();
      ExprPtr y = Binary(prec + 1);
      auto b = NewExpr(ExprKind::kBinary, x->pos);
      b->op = op;
      b->a = std::move(x);
      b->b = std::move(y);
      x = std::move(b);
    }
  }

  // Prefix operators recurse right, one Depth level each, so a long run of them is bounded by
  // kMaxNesting.
  ExprPtr Unary() {
    Depth d(this);
    switch (tok_.tok) {
      case Tok::kAdd: case Tok::kSub: case Tok::kNot: case Tok::kXor: {
        auto u = NewExpr(ExprKind::kUnary, tok_.pos);
        u->op = tok_.tok;
        Next();
        u->a = Unary();
        return u;
      }
      default:
        return Primary();
    }
  }

  ExprPtr Primary() {
    ExprPtr x = Operand();
    TreeGrowth growth(this);
    for (;;) {
      // Counted before dispatch, so index, slice and call links count toward tree_ just as
      // selectors do.
      if (tok_.tok == Tok::kPeriod || tok_.tok == Tok::kLBrack || tok_.tok == Tok::kLParen) growth.Add();
      switch (tok_.tok) {
        case Tok::kPeriod: {
          Next();
          // ErrorExpected throws, so below this tok_ is an identifier.
          if (tok_.tok != Tok::kIdent) ErrorExpected(tok_.pos, "selector");
          auto s = NewExpr(ExprKind::kSelector, x->pos);
          s->a = std::move(x);
          // The selected name is kept both as a string node in b and in str.
          s->b = NewExpr(ExprKind::kString, tok_.pos);
          s->b->str = tok_.lit;
          s->str = tok_.lit;
          Next();
          x = std::move(s);
          break;
        }
        case Tok::kLBrack:
          x = IndexOrSlice(std::move(x));
          break;
        case Tok::kLParen:
          x = Call(std::move(x));
          break;
        default:
          return x;
      }
    }
  }

  // `x[i]` is an index. `x[i:j]`, `x[:j]`, `x[i:]` and `x[:]` are slices whose absent bounds stay
  // null. `x[]` fails with "expected operand".
  ExprPtr IndexOrSlice(ExprPtr x) {
    Depth d(this);
    Expect(Tok::kLBrack);
    ExprPtr index[2];
    int ncolons = 0;
    if (tok_.tok != Tok::kColon) index[0] = Expression();
    if (tok_.tok == Tok::kColon) {
      ncolons = 1;
      Next();
      // The EOF check keeps Expression off the end of the text; the Expect below then reports the
      // missing `]`.
      if (tok_.tok != Tok::kRBrack && tok_.tok != Tok::kEOF) index[1] = Expression();
    }
    Expect(Tok::kRBrack);
    if (ncolons == 0) {
      auto e = NewExpr(ExprKind::kIndex, x->pos);
      e->a = std::move(x);
      if (index[0] == nullptr) ErrorExpected(tok_.pos, "operand");
      e->b = std::move(index[0]);
      return e;
    }
    auto e = NewExpr(ExprKind::kSlice, x->pos);
    e->a = std::move(x);
    e->b = std::move(index[0]);
    e->c = std::move(index[1]);
    return e;
  }

  // flag marks a spread argument, `f(xs...)`, and stops the loop. `f(a..., b)` then fails at b in
  // the final Expect.
  ExprPtr Call(ExprPtr f) {
    Depth d(this);
    auto c = NewExpr(ExprKind::kCall, f->pos);
    c->a = std::move(f);
    Expect(Tok::kLParen);
    while (tok_.tok != Tok::kRParen && tok_.tok != Tok::kEOF && !c->flag) {
      c->list.push_back(Expression());
      if (tok_.tok == Tok::kEllipsis) {
        c->flag = true;
        Next();
      }
      if (!ExpectComma(Tok::kRParen, "call argument")) break;
    }
    Expect(Tok::kRParen);
    return c;
  }

  ExprPtr Operand() {
    Depth d(this);
    int pos = tok_.pos;
    switch (tok_.tok) {
      case Tok::kIdent: {
        auto e = NewExpr(ExprKind::kIdent, pos);
        e->str = tok_.lit;
        Next();
        return e;
      }
      case Tok::kInt: {
        auto e = NewExpr(ExprKind::kInt, pos);
        // Fails whenever GoParseInt yields no value for the literal's text.
        if (!ParseIntLiteral(tok_.lit, &e->ival)) Error(pos, "invalid integer");
        Next();
        return e;
      }
      case Tok::kFloat: {
        auto e = NewExpr(ExprKind::kFloat, pos);
        if (!ParseFloatLiteral(tok_.lit, &e->fval)) Error(pos, "invalid float");
        Next();
        return e;
      }
      case Tok::kChar: {
        auto e = NewExpr(ExprKind::kChar, pos);
        std::string v;
        std::vector<int32_t> runes;
        // A char literal must decode to exactly one rune, so `'ab'` is rejected; Error throws
        // before runes[0] is read.
        if (!Unquote(tok_.lit, &v, &runes) || runes.size() != 1) Error(pos, "illegal char literal");
        e->ival = runes[0];
        Next();
        return e;
      }
      case Tok::kString: {
        auto e = NewExpr(ExprKind::kString, pos);
        e->str = StringValue(tok_.lit);
        Next();
        return e;
      }
      case Tok::kTrue:
      case Tok::kFalse: {
        auto e = NewExpr(ExprKind::kBool, pos);
        e->flag = tok_.tok == Tok::kTrue;
        Next();
        return e;
      }
      case Tok::kUndefined: {
        auto e = NewExpr(ExprKind::kUndefined, pos);
        Next();
        return e;
      }
      case Tok::kImport: {
        auto e = NewExpr(ExprKind::kImport, pos);
        Next();
        Expect(Tok::kLParen);
        // The module name must be a string literal, as in `import("os")`.
        if (tok_.tok != Tok::kString) ErrorExpected(tok_.pos, "module name");
        e->str = StringValue(tok_.lit);
        Next();
        Expect(Tok::kRParen);
        return e;
      }
      case Tok::kLParen: {
        auto e = NewExpr(ExprKind::kParen, pos);
        Next();
        e->a = Expression();
        Expect(Tok::kRParen);
        return e;
      }
      case Tok::kLBrack: {
        auto e = NewExpr(ExprKind::kArray, pos);
        Next();
        while (tok_.tok != Tok::kRBrack && tok_.tok != Tok::kEOF) {
          e->list.push_back(Expression());
          if (!ExpectComma(Tok::kRBrack, "array element")) break;
        }
        Expect(Tok::kRBrack);
        return e;
      }
      case Tok::kLBrace: {
        auto e = NewExpr(ExprKind::kMap, pos);
        Next();
        while (tok_.tok != Tok::kRBrace && tok_.tok != Tok::kEOF) {
          // A key is a string literal, decoded, or a bare identifier. keys[i] pairs with list[i].
          if (tok_.tok == Tok::kString) {
            e->keys.push_back(StringValue(tok_.lit));
          } else if (tok_.tok == Tok::kIdent) {
            e->keys.push_back(tok_.lit);
          } else {
            ErrorExpected(tok_.pos, "map key");
          }
          Next();
          Expect(Tok::kColon);
          e->list.push_back(Expression());
          if (!ExpectComma(Tok::kRBrace, "map element")) break;
        }
        Expect(Tok::kRBrace);
        return e;
      }
      case Tok::kFunc: {
        auto e = NewExpr(ExprKind::kFunc, pos);
        Next();
        Expect(Tok::kLParen);
        // Names separated by commas, the last one possibly variadic; nothing follows a
        // variadic one but the ')'.
        auto param = [&] {
          if (tok_.tok == Tok::kEllipsis) {
            e->flag = true;
            Next();
          }
          // Expect fails here and raises the usual "expected" error for the identifier.
          if (tok_.tok != Tok::kIdent) Expect(Tok::kIdent);
          e->params.push_back(tok_.lit);
          e->param_pos.push_back(tok_.pos);
          Next();
        };
        if (tok_.tok != Tok::kRParen) {
          param();
          // Parameters stop after a variadic one, so a following comma fails at the `)` Expect.
          while (!e->flag && tok_.tok == Tok::kComma) {
            Next();
            param();
          }
        }
        Expect(Tok::kRParen);
        e->body = Block();
        return e;
      }
      case Tok::kError:
      case Tok::kImmutable: {
        auto e = NewExpr(tok_.tok == Tok::kError ? ExprKind::kError : ExprKind::kImmutable, pos);
        Next();
        Expect(Tok::kLParen);
        e->a = Expression();
        Expect(Tok::kRParen);
        return e;
      }
      default:
        ErrorExpected(pos, "operand");
    }
  }

  std::string StringValue(const std::string& lit) {
    // A raw backquoted literal loses only its backquotes; nothing inside it is decoded.
    if (!lit.empty() && lit[0] == '`') return lit.substr(1, lit.size() - 2);
    std::string v;
    std::vector<int32_t> runes;
    Unquote(lit, &v, &runes);
    return v;
  }

  // Decodes a quoted literal the scanner accepted; `runes` gets one entry per character.
  static bool Unquote(const std::string& lit, std::string* out, std::vector<int32_t>* runes) {
    if (lit.size() < 2) return false;
    // The view drops the literal's opening and closing quote characters.
    std::string_view s(lit.data() + 1, lit.size() - 2);
    for (size_t i = 0; i < s.size();) {
      if (s[i] != '\\') {
        DecodedRune r = DecodeRune(s, i);
        // Other characters are copied as they are, byte for byte, with their decoded rune
        // recorded.
        out->append(s.substr(i, r.size));
        runes->push_back(r.rune);
        i += r.size;
        continue;
      }
      // A backslash as the last character cannot start an escape.
      if (i + 1 >= s.size()) return false;
      char c = s[i + 1];
      i += 2;
      auto simple = [&](char v) {
        out->push_back(v);
        runes->push_back(static_cast<unsigned char>(v));
      };
      switch (c) {
        case 'a': simple('\a'); break;
        case 'b': simple('\b'); break;
        case 'f': simple('\f'); break;
        case 'n': simple('\n'); break;
        case 'r': simple('\r'); break;
        case 't': simple('\t'); break;
        case 'v': simple('\v'); break;
        case '\\': simple('\\'); break;
        case '\'': simple('\''); break;
        case '"': simple('"'); break;
        case 'x': case 'u': case 'U': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': {
          int n = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 3;
          int base = (c >= '0' && c <= '7') ? 8 : 16;
          // Octal escapes have three digits, the first being the one right after the backslash, so
          // i steps back onto it. `\101` reads "101" in base 8, which is 65.
          if (base == 8) --i;
          if (i + n > s.size()) return false;
          uint32_t v = 0;
          for (int k = 0; k < n; ++k) {
            char d = s[i + k];
            // 99 marks a non-digit and is never below either base; `| 0x20` lowers ASCII letters
            // so A–F match as a–f.
            int dv = (d >= '0' && d <= '9') ? d - '0' : (d | 0x20) >= 'a' && (d | 0x20) <= 'f' ? (d | 0x20) - 'a' + 10 : 99;
            if (dv >= base) return false;
            v = v * base + dv;
          }
          i += n;
          if (c == 'u' || c == 'U') {
            if (!IsValidRune(static_cast<int32_t>(v))) return false;
            AppendRune(*out, static_cast<int32_t>(v));
          } else {
            if (v > 255) return false;
            out->push_back(static_cast<char>(v));
          }
          // The rune is the escape's value, so `'\xff'` is the rune 255 even though the string
          // gets one raw byte.
          runes->push_back(static_cast<int32_t>(v));
          break;
        }
        default:
          return false;
      }
    }
    return true;
  }

  // Literals are read as Go's strconv reads texts (base prefixes, '_' between digits).
  static bool ParseIntLiteral(const std::string& lit, int64_t* out) {
    auto v = GoParseInt(lit, 0, 64);
    if (!v) return false;
    *out = *v;
    return true;
  }

  static bool ParseFloatLiteral(const std::string& lit, double* out) {
    auto v = GoParseFloat(lit, 64);
    if (!v) return false;
    *out = *v;
    return true;
  }

  std::string_view src_;
  Scanner scanner_;
  Token tok_;
  std::vector<SyntaxError> errors_;
  // Set once parsing cannot go on; after that Recover rethrows and no new errors are recorded.
  bool fatal_ = false;  // an error after which parsing cannot go on
  size_t line_at_ = 0;  // Line's last offset and its line
  int line_ = 0;
  // depth_ counts recursion, guarded by Depth alone; tree_ counts tree depth, raised by both Depth
  // and TreeGrowth.
  int depth_ = 0;
  int tree_ = 0;
};

}  // namespace

// Bail escapes File only when parsing cannot continue, and then f stays empty. Any recorded error
// is returned in place of the tree, even when statements parsed.
std::expected<ParsedFile, SyntaxError> Parse(std::string_view src) {
  Parser p(src);
  ParsedFile f;
  try {
    f = p.File();
  } catch (const Bail&) {
  }
  if (auto e = p.Result()) return std::unexpected(*e);
  return f;
}

}  // namespace tengo
