#pragma once

// ChildProcess: a program started by a test (the worker probe, a Node.js script, a whole
// daemon, a server of the test's own), with extra environment variables, its standard output
// (and, when given, its standard error) written to a file, an optional working directory,
// and real signals. A child still running when the object goes is killed and reaped. One
// thread uses it. RunCommand runs a short command to its end and returns what it wrote.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace test_support {

class ChildProcess {
 public:
  // `argv[0]` is the program's path (or a name looked up in PATH). `env` is added to this
  // process's environment, replacing variables of the same name. An empty `stderr_path`
  // keeps this process's standard error; an empty `working_dir` its working directory.
  [[nodiscard]] static base::Result<std::unique_ptr<ChildProcess>> Start(
      std::vector<std::string> argv, const std::map<std::string, std::string>& env = {},
      const std::string& stdout_path = "/dev/null", const std::string& stderr_path = "",
      const std::string& working_dir = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void signal(int sig) const;
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool alive();
  // The exit status (128 + n for signal n); -1 when it did not end within `limit`.
  [[nodiscard]] int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
  int status_ = -1;
};

// What a command that ran to its end wrote, and its exit status.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` until it ends, with `env` added; an error when it cannot start or does not
// end within `limit` (it is killed then).
[[nodiscard]] base::Result<CommandResult> RunCommand(
    std::vector<std::string> argv, const std::map<std::string, std::string>& env = {},
    std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace test_support
