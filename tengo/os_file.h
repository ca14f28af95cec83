#pragma once

// The operating-system objects of the os module: errors in Go's wording, stat maps, open
// files and child processes, each offered to scripts as an immutable map of functions.
// A file or process map owns its descriptor or child: dropping the map closes the file
// (a run that forgets close() leaks nothing).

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

// A file map for `fd` (owned from here on), named `name`.
[[nodiscard]] Value FileValue(int fd, std::string name);

// A process map for child `pid`; `owned` children are waited for when the map goes.
[[nodiscard]] Value ProcessValue(int pid, bool owned);

// Go's exec.LookPath: a name with a slash as it is, else the first executable in PATH.
[[nodiscard]] base::Result<std::string> LookPath(const std::string& file);

// Go's os.StartProcess: `path` run with `argv` in `dir` (empty: here) with `env` (empty:
// this process's environment); standard input and output on /dev/null.
[[nodiscard]] base::Result<int> StartProcess(const std::string& path, const std::vector<std::string>& argv,
                                             const std::string& dir, const std::vector<std::string>& env);

// The command map of os.exec(name, args...).
[[nodiscard]] Value CommandValue(std::string name, std::vector<std::string> args);

}  // namespace tengo::os
