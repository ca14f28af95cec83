#pragma once

// DaemonHarness: for tests that run a built program whole, as an operator does. Each run
// starts the program as a child process in a fresh temporary working folder (where the test
// writes its .env or other files), with its standard output and standard error kept in files
// of that folder, one pair per run.
//
// A program still running when the harness goes is stopped by its pid (SIGTERM, then SIGKILL
// if it does not end within kPatience), and the folder is removed. One thread uses it.
// Program-specific layers (peers, migration flags) derive from it.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace test_support {

class DaemonHarness {
 public:
  // `binary` is the program's path; its file name names the folder and the failures.
  explicit DaemonHarness(std::string binary);
  ~DaemonHarness();
  DaemonHarness(const DaemonHarness&) = delete;
  DaemonHarness& operator=(const DaemonHarness&) = delete;

  [[nodiscard]] const std::string& Dir() const { return folder_.Path(); }

  // Writes Dir()/`file` as "KEY=value" lines, in key order.
  void WriteEnv(const std::map<std::string, std::string>& settings,
                std::string_view file = ".env") const;

  // Runs the program with `args` (and `env` added to this process's environment) until it
  // ends; its exit status (128 + n for signal n; -1, with a test failure, when it did not end
  // within kPatience).
  [[nodiscard]] int Run(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {});
  // Starts the program; it runs until Stop, the next Start or the harness goes.
  [[nodiscard]] base::Status Start(const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env = {});
  // Stops the running program (SIGTERM, then SIGKILL after kPatience); its exit status, or
  // -1 when none was started.
  int Stop();
  [[nodiscard]] bool Running();
  // The running program's process id (what /proc shows of it); -1 when none was started.
  [[nodiscard]] pid_t Pid() const { return child_ ? child_->pid() : -1; }

  // What the last run wrote so far.
  [[nodiscard]] std::string Stdout() const;
  [[nodiscard]] std::string Stderr() const;
  // Its standard error read as JSON lines; lines that are not JSON objects are left out.
  [[nodiscard]] std::vector<nlohmann::json> Records() const;
  [[nodiscard]] std::vector<nlohmann::json> RecordsWith(const std::string& message) const;

  // Polls until `done` holds while the program runs (at most kPatience): false when it
  // never did, and at once when the program has ended.
  [[nodiscard]] bool Await(const std::function<bool()>& done);

 private:
  [[nodiscard]] std::string outputPath(std::string_view stream) const;

  std::string binary_;
  std::string name_;  // the binary's file name
  TempFolder folder_;
  std::unique_ptr<ChildProcess> child_;
  int runs_ = 0;  // each run writes files of its own
};

}  // namespace test_support
