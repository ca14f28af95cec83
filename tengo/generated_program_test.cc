// Random small programs of the shapes scripts are made of (nested functions, if/else
// chains, loops with break and continue, returns anywhere, closures, self-calls), a fixed
// number of them. The test fails on a compile error (the generator writes valid programs), on
// a run that does not end, and, in the sanitizer build, on any memory fault.
// Before each run the program is written to generated_program_last.tengo in the temporary
// folder, so a crash leaves the program that caused it behind.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tengo/script.h"
#include "tengo/stdlib.h"

namespace tengo {
namespace {

class ProgramGenerator {
 public:
  explicit ProgramGenerator(uint64_t seed) : rng_(seed) {}

  std::string Program() {
    // Every call takes one from `budget` and returns once it is spent, so that each program
    // ends soon, whatever its self-calls and guards.
    out_ = "fmt := import(\"fmt\")\nbudget := 2000\n";
    scopes_.assign(1, {});
    fns_.clear();
    int n = 3 + Pick(6);
    for (int i = 0; i < n; ++i) Statement(0);
    out_ += "fmt.println(\"end\")\n";
    return out_;
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  void Indent(int level) { out_.append(static_cast<size_t>(level) * 2, ' '); }
  bool InFunction() const { return !fns_.empty(); }
  static bool IsFunction(const std::string& name) { return name[0] == 'f'; }

  std::string NewName(const char* prefix) { return prefix + std::to_string(next_name_++); }

  // A variable visible here, or a literal when there is none.
  std::string AnyVar() {
    std::vector<const std::string*> all;
    for (const auto& s : scopes_) {
      for (const auto& v : s) {
        if (!IsFunction(v)) all.push_back(&v);
      }
    }
    if (all.empty()) return std::to_string(Pick(10));
    return *all[Pick(static_cast<int>(all.size()))];
  }

  // The depth argument of a call: one less than the running function's, so that
  // recursion ends; 3 at the top level.
  std::string Depth() { return InFunction() ? "d - 1" : "3"; }

  std::string CallExpr() {
    std::vector<const std::string*> all;
    for (const auto& s : scopes_) {
      for (const auto& v : s) {
        if (IsFunction(v)) all.push_back(&v);
      }
    }
    if (all.empty()) return AnyVar();
    return *all[Pick(static_cast<int>(all.size()))] + "(" + Depth() + ", " + Expr(2) + ")";
  }

  std::string Expr(int budget) {
    if (budget <= 0) return Chance(50) ? AnyVar() : std::to_string(Pick(20) - 5);
    switch (Pick(10)) {
      case 0: return "(" + Expr(budget - 1) + " + " + Expr(budget - 1) + ")";
      case 1: return "(" + Expr(budget - 1) + " - " + Expr(budget - 1) + ")";
      case 2: return "(" + Expr(budget - 1) + " < " + Expr(budget - 1) + " ? " + Expr(budget - 1) + " : " + Expr(budget - 1) + ")";
      case 3: return "(" + CallExpr() + " || 0)";
      case 4: return "len([" + Expr(budget - 1) + ", " + Expr(budget - 1) + "])";
      case 5: return "[" + Expr(budget - 1) + ", 1][" + std::to_string(Pick(3)) + "]";
      case 6: return "({k: " + Expr(budget - 1) + "}.k || 1)";
      case 7: return "(" + Expr(budget - 1) + " == " + Expr(budget - 1) + ")";
      case 8: return "(" + Expr(budget - 1) + " * " + std::to_string(Pick(3)) + ")";
      default: return AnyVar();
    }
  }

  void Block(int level, int statements) {
    out_ += "{\n";
    scopes_.emplace_back();
    for (int i = 0; i < statements; ++i) Statement(level + 1);
    scopes_.pop_back();
    Indent(level);
    out_ += "}";
  }

  // The block of a loop whose header defines `names`.
  void LoopBody(int level, std::vector<std::string> names) {
    scopes_.push_back(std::move(names));
    ++loops_;
    Block(level, 1 + Pick(4));
    --loops_;
    scopes_.pop_back();
    out_ += "\n";
  }

  void Function(int level, const std::string& name) {
    out_ += "func(d, a) {\n";
    fns_.push_back(name);
    scopes_.push_back({"d", "a"});
    int outer_loops = loops_;  // break and continue do not cross a function
    loops_ = 0;
    Indent(level + 1);
    out_ += "budget -= 1\n";
    Indent(level + 1);
    out_ += "if budget <= 0 { return a }\n";
    if (Chance(80)) {
      Indent(level + 1);
      out_ += "if d <= 0 { return a }\n";
    }
    int n = 1 + Pick(5);
    for (int i = 0; i < n; ++i) Statement(level + 1);
    if (Chance(40)) {
      Indent(level + 1);
      out_ += "return " + Expr(2) + "\n";
    } else if (Chance(50)) {
      // An if/else chain whose branches return, and nothing after it.
      Indent(level + 1);
      out_ += "if " + Expr(2) + " { return " + Expr(1) + " }";
      for (int i = Pick(3); i > 0; --i) out_ += " else if " + Expr(2) + " { return " + Expr(1) + " }";
      out_ += "\n";
    }
    loops_ = outer_loops;
    scopes_.pop_back();
    fns_.pop_back();
    Indent(level);
    out_ += "}";
  }

  void Statement(int level) {
    if (level > 5) {
      Indent(level);
      out_ += AnyVar() + "\n";
      return;
    }
    Indent(level);
    switch (Pick(InFunction() ? 12 : 10)) {
      case 0:
      case 1: {
        std::string v = NewName("v");
        out_ += v + " := " + Expr(3) + "\n";
        scopes_.back().push_back(v);
        break;
      }
      case 2: {
        // Depths and loop counters stay as they are, so that every run ends.
        std::string v = AnyVar();
        if (v == "d" || v[0] == 'i' || (v[0] >= '0' && v[0] <= '9')) {
          out_ += "fmt.print(" + Expr(2) + ")\n";
        } else {
          out_ += v + (Chance(50) ? " = " : " += ") + Expr(2) + "\n";
        }
        break;
      }
      case 3: {
        out_ += "if " + Expr(2) + " ";
        Block(level, 1 + Pick(3));
        int elifs = Pick(3);
        for (int i = 0; i < elifs; ++i) {
          out_ += " else if " + Expr(2) + " ";
          Block(level, 1 + Pick(2));
        }
        if (Chance(50)) {
          out_ += " else ";
          Block(level, 1 + Pick(2));
        }
        out_ += "\n";
        break;
      }
      case 4: {
        std::string i = NewName("i");
        out_ += "for " + i + " := 0; " + i + " < " + std::to_string(1 + Pick(4)) + "; " + i + "++ ";
        LoopBody(level, {i});
        break;
      }
      case 5: {
        std::string k = NewName("k"), x = NewName("x");
        out_ += "for " + k + ", " + x + " in [" + Expr(1) + ", " + Expr(1) + "] ";
        LoopBody(level, {k, x});
        break;
      }
      case 6: {
        if (loops_ > 0) {
          out_ += Chance(50) ? "break\n" : "continue\n";
        } else {
          out_ += CallExpr() + "\n";
        }
        break;
      }
      case 7: {
        std::string f = NewName("f");
        out_ += f + " := ";
        scopes_.back().push_back(f);  // a function literal sees its own name
        Function(level, f);
        out_ += "\n";
        break;
      }
      case 8: out_ += CallExpr() + "\n"; break;
      case 9: out_ += "fmt.println(" + Expr(2) + ")\n"; break;
      case 10: out_ += Chance(30) ? "return\n" : "return " + Expr(2) + "\n"; break;
      default: {
        out_ += fns_.back() + "(d - 1, " + Expr(1) + ")\n";
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  std::string out_;
  std::vector<std::vector<std::string>> scopes_;
  std::vector<std::string> fns_;  // the functions being written, innermost last
  int loops_ = 0;
  int next_name_ = 0;
};

// Aborts the run it watches once `limit` has passed, unless the run ends first.
class Watchdog {
 public:
  Watchdog(Compiled* run, std::chrono::milliseconds limit)
      : thread_([this, run, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) run->Abort();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// Every generated program ends soon by construction (bounded loops, a budget of calls), so a
// run that the watchdog has to abort hangs: a fault like any other.
TEST(GeneratedProgramTest, RunWithoutFaults) {
  constexpr uint64_t kPrograms = 500;
  const auto last = std::filesystem::temp_directory_path() / "generated_program_last.tengo";
  for (uint64_t seed = 1; seed <= kPrograms; ++seed) {
    std::string src = ProgramGenerator(seed).Program();
    std::ofstream(last) << src;
    SCOPED_TRACE(src);
    Script s(src);
    StdlibOptions opts;
    opts.output = [](std::string_view) {};
    s.SetImports(StandardModules(opts));
    auto c = s.Compile();
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    base::Status st;
    {
      Watchdog dog(c->get(), std::chrono::seconds(30));
      st = (*c)->Run();
    }
    if (!st) {
      EXPECT_EQ(st.error().Text().rfind("Runtime Error: ", 0), 0u) << st.error().Text();
      EXPECT_EQ(st.error().Text().find("script aborted"), std::string::npos)
          << "seed " << seed << " did not end";
    }
  }
  std::filesystem::remove(last);
}

}  // namespace
}  // namespace tengo
