#pragma once

// The whole content of a file, with the failure as Go's os.ReadFile words it and the system's
// text of the cause: "open /etc/x: No such file or directory", "read /etc: Is a directory".
// Thread-safe; reads the file once, with no limit on its size.

#include <string>

#include "base/error.h"

namespace base {

[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

}  // namespace base
