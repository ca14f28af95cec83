#pragma once

// Frames between the parse job and its jq runner processes (jq/isolated, jq/runner): a
// length-prefixed message on a stream socket,
//
//   4 bytes  big-endian length L of what follows (1 <= L <= 1 + maxPayload)
//   1 byte   kind
//   L-1      payload
//
//   WriteFrame(fd, FrameKind::kNext, "");
//   auto frame = ReadFrame(fd, kMaxFramePayload, [&] { return ctx.stopRequested(); });
//
// Kinds, parse job to runner:
//   kRun      four parts, each but the last after its u32 big-endian length: the program
//             text; the definition's bitmask as JSON (empty: no metadata); the payload as
//             the device sent it (empty: compile only); the serial, a blank, the meta "time"
//             in decimal (jq/message_input.h makes the input from these), a blank, and "1"
//             when kCompiled must not wait for the first output ("0": sent with it)
//   kNext     the next output of the current run
// runner to parse job, one kCompiled per kRun, then, when it ran, one output frame at once
// and one more per kNext; each output made ready there (alarm/ready_output.h):
//   kCompiled 1 byte CompileKind, then the compile messages
//   kValue    the output's JSON
//   kFlagged  "<digital word> <analogue word>\n", then the JSON of the flagged output
//   kUnusable 1 byte ReadyOutput::Kind (not an object, bad flags, unwritable), then why
//   kError    a jq error's message
//   kEnd      no further output
//
// Plain functions over a descriptor; one thread reads and one writes a descriptor at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tessard::worker::jq {

enum class FrameKind : char {
  kRun = 'R',
  kNext = 'N',
  kCompiled = 'C',
  kValue = 'V',
  kFlagged = 'A',
  kUnusable = 'U',
  kError = 'E',
  kEnd = 'D',
};

[[nodiscard]] bool IsFrameKind(char kind);

struct Frame {
  FrameKind kind = FrameKind::kEnd;
  std::string payload;
};

// Largest payload either side sends: a request's program and input, one output.
inline constexpr std::size_t kMaxFramePayload = 64u << 20;
// The exit status of a runner whose run went past its memory bound.
inline constexpr int kOutOfMemoryStatus = 3;

// The whole frame, or an error (a closed peer among them); never raises SIGPIPE.
[[nodiscard]] base::Status WriteFrame(int fd, FrameKind kind, std::string_view payload);
// A frame's bytes, and bytes (frames, one after another) written whole.
[[nodiscard]] std::string EncodeFrame(FrameKind kind, std::string_view payload);
[[nodiscard]] base::Status WriteBytes(int fd, std::string_view bytes);

// The next frame. Waits as long as it takes, unless `stop` (asked a few times a second while
// nothing arrives) says to give up: then the error "stopped". Other errors: "connection
// closed" (before a frame began), "connection closed inside a frame", a length outside the
// bounds, an unknown kind, a read error.
[[nodiscard]] base::Result<Frame> ReadFrame(int fd, std::size_t maxPayload,
                                            const std::function<bool()>& stop = {});

// A kRun payload, and its parts.
struct RunParts {
  std::string_view program;
  std::string_view bitmaskJson;  // empty: no metadata
  std::string_view payloadJson;  // empty: compile only
  std::string_view serial;
  int64_t time = 0;
  bool compiledFirst = false;  // the job acts between the compile outcome and the output
};
[[nodiscard]] std::string RunRequest(const RunParts& parts);
[[nodiscard]] base::Result<RunParts> SplitRunRequest(std::string_view payload);

}  // namespace tessard::worker::jq
