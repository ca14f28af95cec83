#pragma once

// The operating-system objects of the os module: errors in Go's wording, stat maps, open
// files and child processes, each offered to scripts as an immutable map of functions.
// A file or process map owns its descriptor or child: dropping the map closes the file
// (a run that forgets close() leaks nothing).

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

#include "tengo/value.h"

namespace tengo::os {

// Go's PathError text "OP PATH: reason" for errno `err` ("open /x: no such file or
// directory"); the reason is Go's lower-case wording.
[[nodiscard]] std::string PathErrorText(std::string_view op, std::string_view path, int err);
[[nodiscard]] std::string ErrnoText(int err);

// os.stat(path) as a map, or an error value.
[[nodiscard]] Value StatValue(const std::string& path, bool follow_links = true);

struct Child;

// What the os module of one module map shares between its imports and the maps it makes.
// A module map serves one run at a time, so nothing here is locked.
struct OsContext {
  // Whether the host's own process is out of the scripts' reach (StdlibOptions).
  bool protect_host = false;
  // The children started through this module map, for os.find_process.
  std::vector<std::weak_ptr<Child>> children;
};

// The error a protected host answers for `function`: "NAME is not allowed".
[[nodiscard]] base::Error NotAllowed(std::string_view function);

// open(2) of `path` as a file map, or an error value. Inside a run the open itself never
// blocks: a FIFO's other end is awaited in steps that an abort ends (the run then fails with
// "script aborted").
[[nodiscard]] base::Result<Value> OpenFileValue(const std::string& path, int flags, mode_t perm,
                                                const std::shared_ptr<OsContext>& context);

// os.read_file: the whole content as bytes, or an error value. Inside a run it stops at an
// abort ("script aborted") and at the run's memory bound ("out of memory"), so neither a FIFO
// nobody writes nor an endless device holds or grows the run.
[[nodiscard]] base::Result<Value> ReadFileValue(const std::string& path);

// The process map of os.find_process(pid): a child this module map started is reached as
// such; with a protected host any other process cannot be signalled or waited for.
[[nodiscard]] Value FoundProcessValue(int pid, const std::shared_ptr<OsContext>& context);

// The process map of a child just started through this module map (waited for when the
// map goes).
[[nodiscard]] Value StartedProcessValue(int pid, const std::shared_ptr<OsContext>& context);

// Go's exec.LookPath: a name with a slash as it is, else the first executable in PATH.
[[nodiscard]] base::Result<std::string> LookPath(const std::string& file);

// Go's os.StartProcess: `path` run with `argv` in `dir` (empty: here) with `env` (empty:
// this process's environment); standard input and output on /dev/null.
[[nodiscard]] base::Result<int> StartProcess(const std::string& path, const std::vector<std::string>& argv,
                                             const std::string& dir, const std::vector<std::string>& env);

// The command map of os.exec(name, args...).
[[nodiscard]] Value CommandValue(std::string name, std::vector<std::string> args,
                                 const std::shared_ptr<OsContext>& context);

}  // namespace tengo::os
