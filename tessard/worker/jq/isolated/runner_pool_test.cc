/*
 * Drives real runner processes, and shell scripts that play one, through RunnerPool. The checks
 * are that a definition that crashes, runs out of memory, errs or misbehaves spoils only its own
 * session, and that the next session still works. They also cover runners killed while idle or
 * stopped mid-run being replaced, and every runner being reaped with its descriptors closed once
 * its pool is gone. The helpers read /proc to count descriptors and to watch a process's state.
 */
#include "tessard/worker/jq/isolated/runner_pool.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace tessard::worker::jq {
namespace {

// For the payload {"n":2}, serial dev-1 and time 5, this gives n 3 and the meta values, as
// kPlainOutput shows.
constexpr std::string_view kPlain = "{n: (.msg.n + 1), serial: .meta.serial, time: .meta.time}";
constexpr std::string_view kPlainOutput = R"({"n":3,"serial":"dev-1","time":"5"})";

// One session over the payload {"n":2}, told as a line: the output's JSON, "unusable: ...",
// "error: ...", "end", "compile <kind>: ...", or how the runner ended.
std::string runOnce(RunnerPool& pool, std::string_view program,
                    std::function<bool()> stop = {}) {
  Session s = pool.Start(
      {.program = program, .payloadJson = R"({"n":2})", .serial = "dev-1", .time = 5},
      std::move(stop));
  if (s.failure()) return *s.failure();
  if (s.kind() != CompileKind::kOk) {
    return fmt::format("compile {}: {}", static_cast<int>(s.kind()), s.messages());
  }
  // Only the first step is read. After one output nothing is owed, so the runner still goes back
  // to the pool.
  Step step = s.Next();
  switch (step.kind) {
    case Step::kOutput:
      if (step.output.kind == alarm::ReadyOutput::kJson) return step.output.text;
      return fmt::format("unusable {}: {}", static_cast<int>(step.output.kind), step.output.text);
    case Step::kError:
      return "error: " + step.error;
    case Step::kEnd:
      return "end";
    case Step::kAbort:
      return step.error;
  }
  return "?";
}

// The iterator's own open descriptor is counted each time, so two counts can be compared.
std::size_t openDescriptors() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(fds, std::filesystem::directory_iterator()));
}

// Declared ahead because deadAndClosed uses it.
char processState(pid_t pid);

// A killed process's leader is a zombie before its other threads (which share its
// descriptors) are gone.
bool deadAndClosed(pid_t pid) {
  std::error_code ec;
  // Each entry is a thread. Once the process is reaped the directory is gone, and the error gives
  // false.
  const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
  if (ec) return false;
  return processState(pid) == 'Z' &&
         std::distance(tasks, std::filesystem::directory_iterator()) == 1;
}

char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The state letter follows the last ") ", which skips any parenthesis inside the command name.
  // '-' means the file could not be read.
  const auto close = stat.rfind(") ");
  return close == std::string::npos ? '-' : stat[close + 2];
}

TEST(TessardJqRunner, EachDefinitionEndsOnlyItsOwnRun) {
  struct Case {
    std::string program;
    std::string told;  // a prefix of what runOnce tells
    bool endsRunner;
  } cases[] = {
      {std::string(kPlain), std::string(kPlainOutput), false},
      {"{e: $ENV, f: env}", R"({"e":{},"f":{}})", false},
      {"{a: ", "compile 1: jq: error: syntax error", false},
      {"nosuch", "compile 2: jq: error: nosuch/0 is not defined", false},
      {R"(error("boom"))", "error: boom", false},
      {"empty", "end", false},
      {"1", "unusable 1: ", false},
      {"{x: nan}", "unusable 3: json: unsupported value: NaN", false},
      // Freed recursively by libjq: deeper than the runner's stack.
      {"reduce range(1500000) as $i (0; [.]) | length | {n: .}",
       "jq program ended: killed by signal 11", true},
      // Doubles a text until it passes the memory bound.
      {R"(reduce range(40) as $i ("x"; . + .) | {n: length})", "jq program ended: out of memory",
       true},
  };
  // Taken before the pool exists, so that the count after the pool is gone must match exactly.
  const std::size_t descriptors = openDescriptors();
  std::vector<pid_t> runners;
  {
    RunnerPool pool;
    std::size_t started = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.program);
      const std::string told = runOnce(pool, c.program);
      EXPECT_EQ(told.substr(0, c.told.size()), c.told) << told;
      // A case that ends its runner makes the next run spawn one more. The expected count adds 1
      // for the first runner ever started.
      started += c.endsRunner ? 1 : 0;
      EXPECT_EQ(runOnce(pool, kPlain), kPlainOutput) << "the next run after it";
      EXPECT_EQ(pool.started(), started + 1);
      for (pid_t pid : pool.idlePids()) runners.push_back(pid);
    }
  }
  // The pool has been destroyed by now. kill(pid, 0) fails only once a process is reaped, so a
  // zombie would still pass it.
  for (pid_t pid : runners) {
    EXPECT_NE(::kill(pid, 0), 0) << "runner " << pid << " still there (or not reaped)";
  }
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(TessardJqRunner, ARunBesideAFailingOneCompletes) {
  RunnerPool pool;
  std::string failing;
  std::thread deep(
      [&] { failing = runOnce(pool, "reduce range(1500000) as $i (0; [.]) | length | {n: .}"); });
  std::vector<std::string> beside;
  for (int i = 0; i < 20; ++i) beside.push_back(runOnce(pool, kPlain));
  deep.join();
  EXPECT_EQ(failing, "jq program ended: killed by signal 11");
  EXPECT_EQ(beside, std::vector<std::string>(20, std::string(kPlainOutput)));
}

TEST(TessardJqRunner, ARunnerKilledWhileIdleIsReplaced) {
  RunnerPool pool;
  ASSERT_EQ(runOnce(pool, kPlain), kPlainOutput);
  const auto idle = pool.idlePids();
  ASSERT_EQ(idle.size(), 1u);
  ASSERT_EQ(::kill(idle[0], SIGKILL), 0);
  // This waits until the socket is surely closed, so the next lease finds the dead runner through
  // its socket.
  ASSERT_TRUE(test_support::WaitUntil([&] { return deadAndClosed(idle[0]); }));
  EXPECT_EQ(runOnce(pool, kPlain), kPlainOutput);
  // One runner from the first run, plus the one that replaced the dead runner.
  EXPECT_EQ(pool.started(), 2u);
  EXPECT_NE(::kill(idle[0], 0), 0) << "the dead runner was not reaped";
}

TEST(TessardJqRunner, AStopRequestEndsARunThatNeverEnds) {
  RunnerPool pool;
  // Stop always says yes, so the first time it is asked while waiting, the runner is killed.
  EXPECT_EQ(runOnce(pool, "reduce range(1e18) as $i (0; 1) | {}", [] { return true; }),
            "jq program ended: stopped by the worker's shutdown");
  EXPECT_EQ(runOnce(pool, kPlain), kPlainOutput);
  EXPECT_EQ(pool.started(), 2u);
}

TEST(TessardJqRunner, BrokenRunnersFailTheirRunOnly) {
  // Runners played by the shell on descriptor 3; `cat` keeps the socket open until it closes.
  const auto shell = [](const std::string& script) {
    return std::vector<std::string>{"/bin/sh", "-c", script};
  };
  struct Case {
    std::vector<std::string> command;
    std::string told;
  } cases[] = {
      {shell(R"(printf 'ZZZZZ' >&3; exec cat <&3 >/dev/null)"),
       "jq program ended: bad answer (frame length 1515870810 outside"},
      {shell(R"(printf '\000\000\000\002Zx' >&3; exec cat <&3 >/dev/null)"),
       "jq program ended: bad answer (unknown frame kind 90)"},
      {shell(R"(printf '\000\000\000\020C' >&3; exit 7)"), "jq program ended: exit status 7"},
      {shell(R"(printf '\000\000\000\002C\000\000\000\000\002Vx' >&3; exec cat <&3 >/dev/null)"),
       "jq program ended: bad answer (an output that is not JSON)"},
      {shell(R"(printf '\000\000\000\002V{' >&3; exec cat <&3 >/dev/null)"),
       "jq program ended: bad answer (no compile outcome)"},
      {{"/nonexistent/tessard-jq-runner"},
       "jq program ended: cannot start the jq runner: /nonexistent/tessard-jq-runner: No such "
       "file or directory"},
  };
  // Each case gets its own pool, with the script as its runner command. In order: four 'Z' bytes
  // read as a length, a frame of kind 'Z', a frame cut short by an exit with status 7, a compile
  // answer followed by output that is not JSON, an output where the compile outcome belongs, and a
  // program that cannot be spawned.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    RunnerPool pool(c.command);
    const std::string told = runOnce(pool, kPlain);
    EXPECT_EQ(told.substr(0, c.told.size()), c.told) << told;
    // A runner that failed is never given back, so the pool stays empty.
    EXPECT_TRUE(pool.idlePids().empty());
  }
}

}  // namespace
}  // namespace tessard::worker::jq
