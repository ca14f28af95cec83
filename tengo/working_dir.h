#pragma once

// The working folder as Go's os.Getwd names it: $PWD when it is absolute and names the same
// folder as ".", so a path reached through a symbolic link keeps its spelling (module paths
// in error texts and os.getwd then read as the user typed them); else the kernel's path.

#include <string>

namespace tengo {

// Empty when the folder cannot be named; errno then says why.
[[nodiscard]] std::string WorkingDir();

}  // namespace tengo
