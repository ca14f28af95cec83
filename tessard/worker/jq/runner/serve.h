#pragma once

// The jq runner's side of the frames of jq/frame.h: compiles and runs the programs that the
// parse job sends over one socket, one request at a time, until the socket closes.
//
//   return tessard::worker::jq::ServeRuns(3);   // in the runner program, on its big stack
//
// A kRun request drops the run before it, answers kCompiled and, when it carries an input,
// runs the program to its first output and sends it at once, so that a message costs the
// job one round trip; each kNext sends the output after. Each output is made ready here
// (alarm/ready_output.h: the object check, the alarm flags from the request's bitmask, the
// sorted JSON), so only its text crosses. Compiled programs are cached by text (jq/cache.h).
//
// What this cannot survive (a stack overflow, memory beyond the process's bound) ends the
// process; the parse job reports how it ended. Single-threaded: one call per process.

#include <cstddef>

namespace tessard::worker::jq {

// The bounds of a runner process: its address space (heap, stacks and libraries together;
// libjq aborts, and the runner ends with kOutOfMemoryStatus, when an allocation fails) and
// the stack that runs the programs (libjq frees nested values recursively).
inline constexpr std::size_t kRunnerAddressSpace = std::size_t{1} << 30;
inline constexpr std::size_t kRunnerStack = std::size_t{32} << 20;

// 0 when the peer closed the socket, 1 after a broken request or a failed write.
[[nodiscard]] int ServeRuns(int fd);

}  // namespace tessard::worker::jq
