#pragma once

// PrintedBy: what a piece of code writes to a stdio stream, for tests of functions that take
// the stream to print on (a migration's "DSN:" line, say). The stream is a temporary file,
// closed before the text is returned, so the code may write any amount.

#include <cstdio>
#include <functional>
#include <string>

namespace test_support {

// Runs `write` with a fresh temporary stream and returns all it wrote. A stream that cannot
// be made fails the running test and gives "" without running `write`.
[[nodiscard]] std::string PrintedBy(const std::function<void(std::FILE*)>& write);

}  // namespace test_support
