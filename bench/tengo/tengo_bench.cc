// The interpreter against CPython: each benchmark script runs with build/bin/tengo and
// its .py twin with /usr/bin/python3 (that path: a shim found first in PATH would add its
// own start-up), alternately, a few times each. Printed per script: the median wall time
// of each, their ratio tengo/python, and the same for CPU time (user + system of the child,
// steadier on a loaded machine). Both outputs must be equal (each script prints a
// checksum). Then the start-up cost measured in-process: a new instance with every
// standard module importable, compiling and running a 50-line script.
//
// --no-thp runs both interpreters with transparent huge pages disabled for them (the
// runner otherwise asks for them for its heap), to show the figures on a machine that has
// none; --only NAME runs one script. --instructions runs each script once under
// valgrind's callgrind instead and prints the instructions each interpreter executed and
// their ratio: a figure that does not move with the machine's load.
//
//   build/bench/tengo_bench [--runs N] [--scripts DIR] [--tengo BIN] [--no-thp] [--only NAME]
//                           [--instructions] [--startup-only]

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tengo/script.h"
#include "tengo/stdlib.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;
  std::string out;
  bool ok = false;
};

// Runs `argv` in `dir` with its output captured.
Sample RunOnce(const std::vector<std::string>& argv, const std::string& dir) {
  Sample s;
  int fds[2];
  if (pipe(fds) != 0) return s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return s;
  }
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) s.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  s.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
  s.cpu_ms = ms(ru.ru_utime) + ms(ru.ru_stime);
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

// The instructions `argv` executes under callgrind (its output in `out`), or -1.
long long Instructions(const std::vector<std::string>& argv, const std::string& dir, std::string* out) {
  std::string log = (std::filesystem::temp_directory_path() / ("tengo_bench." + std::to_string(getpid()) + ".log")).string();
  std::vector<std::string> run = {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                  "--log-file=" + log};
  run.insert(run.end(), argv.begin(), argv.end());
  Sample s = RunOnce(run, dir);
  *out = s.out;
  std::ifstream in(log);
  std::string line;
  long long count = -1;
  while (std::getline(in, line)) {
    size_t at = line.find("Collected : ");
    if (at != std::string::npos) count = std::atoll(line.c_str() + at + 12);
  }
  std::filesystem::remove(log);
  return s.ok ? count : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A 50-line script of the kind the alarm daemon runs: a few functions, maps, arrays, a
// loop and the modules it imports.
const char* kStartupScript = R"tengo(fmt := import("fmt")
times := import("times")
math := import("math")
severity_rank := {LOW: 1, MEDIUM: 2, HIGH: 3, CRITICAL: 4}
node := {
  id: 17,
  label: "Hall door",
  state: "ALARM",
  severity: "HIGH",
  alarms: [{state: "ALARM", category: "intrusion", severity: "HIGH", messageId: 170}]
}
rank := func(s) {
  r := severity_rank[s]
  if r == undefined { return 0 }
  return r
}
worst := func(alarms) {
  best := ""
  for a in alarms {
    if rank(a.severity) > rank(best) { best = a.severity }
  }
  return best
}
describe := func(n) {
  parts := []
  parts = append(parts, "node " + n.id)
  parts = append(parts, n.label)
  parts = append(parts, n.state)
  return parts
}
count := 0
for i := 0; i < 10; i++ {
  if i % 2 == 0 {
    count += i
  } else {
    count -= 1
  }
}
next := "LOW"
if node.state == "ALARM" && rank(node.severity) >= 3 {
  next = "CRITICAL"
} else if node.state == "ALARM" {
  next = "HIGH"
}
window := times.hour * 8
label := describe(node)
summary := format("%s: %s (%d)", node.label, next, count)
is_night := window > times.hour && math.floor(2.5) == 2.0
result := {next: next, summary: summary, label: label, night: is_night}
out := len(result) + len(label) + len(worst(node.alarms))
)tengo";

// Microseconds for one instance: build, compile, run.
double StartupMicros(int iterations) {
  std::vector<double> samples;
  tengo::StdlibOptions options;
  options.output = [](std::string_view) {};
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    tengo::Script script(kStartupScript);
    script.SetImports(tengo::StandardModules(options));
    auto compiled = script.Compile();
    if (!compiled || !(*compiled)->Run()) {
      std::fprintf(stderr, "start-up script failed: %s\n",
                   compiled ? "run error" : compiled.error().Text().c_str());
      return -1;
    }
    compiled->reset();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return Median(samples);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool startup_only = false;
  bool no_thp = false;
  bool instructions = false;
  std::string only;
  std::string dir = TENGO_BENCH_SCRIPTS;
  std::string tengo = TENGO_BENCH_BIN;
  for (int i = 1; i < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--startup-only" || flag == "--no-thp" || flag == "--instructions") {
      (flag == "--no-thp" ? no_thp : flag == "--instructions" ? instructions : startup_only) = true;
      --i;
    } else if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", argv[i]);
      return 2;
    } else if (flag == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--scripts") {
      dir = argv[i + 1];
    } else if (flag == "--tengo") {
      tengo = argv[i + 1];
    } else if (flag == "--only") {
      only = argv[i + 1];
    } else {
      std::fprintf(stderr,
                   "usage: tengo_bench [--runs N] [--scripts DIR] [--tengo BIN] [--no-thp] [--only NAME] "
                   "[--instructions] [--startup-only]\n");
      return 2;
    }
  }
  // Inherited by the children, and kept across exec.
  if (no_thp && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    std::perror("prctl(PR_SET_THP_DISABLE)");
    return 1;
  }
  if (startup_only) {
    double startup = StartupMicros(2000);
    std::printf("start-up (new instance, every module importable, compile and run 50 lines): %.1f us\n", startup);
    return startup >= 0 ? 0 : 1;
  }
  const std::string python = "/usr/bin/python3";
  std::vector<std::string> scripts;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".tengo" && (only.empty() || e.path().stem() == only)) {
      scripts.push_back(e.path().stem().string());
    }
  }
  if (scripts.empty()) {
    std::fprintf(stderr, "no .tengo scripts in %s\n", dir.c_str());
    return 1;
  }
  std::sort(scripts.begin(), scripts.end());
  if (no_thp) std::printf("transparent huge pages disabled for both interpreters\n");
  if (instructions) {
    std::printf("%-16s %15s %15s %7s\n", "script", "tengo instr", "python instr", "ratio");
    bool ok = true;
    for (const std::string& name : scripts) {
      std::string t_out, p_out;
      long long t = Instructions({tengo, name + ".tengo"}, dir, &t_out);
      long long p = Instructions({python, name + ".py"}, dir, &p_out);
      if (t < 0 || p <= 0 || t_out != p_out) {
        std::printf("%-16s failed or printed different results (tengo %s, python %s)\n", name.c_str(), t_out.c_str(),
                    p_out.c_str());
        ok = false;
        continue;
      }
      std::printf("%-16s %15lld %15lld %7.2f\n", name.c_str(), t, p, static_cast<double>(t) / static_cast<double>(p));
    }
    return ok ? 0 : 1;
  }
  std::printf("%-16s %11s %11s %7s   %11s %11s %7s\n", "script", "tengo ms", "python ms", "ratio", "tengo cpu",
              "python cpu", "ratio");
  bool all_ok = true;
  for (const std::string& name : scripts) {
    std::vector<double> tw, tc, pw, pc;
    std::string t_out, p_out;
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
      Sample t = RunOnce({tengo, name + ".tengo"}, dir);
      Sample p = RunOnce({python, name + ".py"}, dir);
      ok = ok && t.ok && p.ok;
      tw.push_back(t.wall_ms);
      tc.push_back(t.cpu_ms);
      pw.push_back(p.wall_ms);
      pc.push_back(p.cpu_ms);
      t_out = t.out;
      p_out = p.out;
    }
    if (!ok || t_out != p_out) {
      std::printf("%-16s failed or printed different results (tengo %s, python %s)\n", name.c_str(),
                  t_out.c_str(), p_out.c_str());
      all_ok = false;
      continue;
    }
    double t_wall = Median(tw), p_wall = Median(pw), t_cpu = Median(tc), p_cpu = Median(pc);
    std::printf("%-16s %11.1f %11.1f %7.2f   %11.1f %11.1f %7.2f\n", name.c_str(), t_wall, p_wall, t_wall / p_wall,
                t_cpu, p_cpu, p_cpu > 0 ? t_cpu / p_cpu : 0.0);
  }
  double startup = StartupMicros(2000);
  std::printf("start-up (new instance, every module importable, compile and run 50 lines): %.1f us\n", startup);
  return all_ok && startup >= 0 ? 0 : 1;
}
