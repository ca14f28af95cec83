#pragma once

// The files vpnaudit reads (the VPN status file, the dock cache) are read whole, so only a
// regular file is read: a directory, a FIFO, a device such as /dev/zero or a socket is refused
// without reading and without waiting for a writer. Opening is a step of its own, as a file that
// cannot be opened is handled apart from one that cannot be read.
//
// Both functions are thread-safe.

#include <string>

#include "base/error.h"

namespace vpnaudit {

// `path` opened for reading, without blocking on a FIFO: "open x.csv: No such file or
// directory".
[[nodiscard]] base::Result<int> OpenToRead(const std::string& path);

// The whole of the file open at `fd` (named `path` in errors), which it closes on every way
// out. What is no regular file is refused ("read /tmp: not a regular file"), and a read error
// is returned ("read x.csv: Input/output error"), never a part of the file.
[[nodiscard]] base::Result<std::string> ReadRegular(int fd, const std::string& path);

}  // namespace vpnaudit
