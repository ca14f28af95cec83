/*
 * Reads and writes length-prefixed frames on a socket and packs a run request into a single frame
 * payload. A frame is a 4-byte big-endian length that counts the kind byte and the payload, then
 * the kind byte, then the payload; ReadFrame checks the length and the kind before it allocates
 * the payload. SplitRunRequest reads back what RunRequest writes: three length-prefixed fields,
 * then the serial, a space, the time in decimal, and a space with the flag 0 or 1.
 */
#include "tessard/worker/jq/frame.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace tessard::worker::jq {
namespace {

// How often a waiting read looks at its stop request.
constexpr int kStopPollMillis = 200;

// Big-endian: 258 is written as the bytes 00 00 01 02, and getU32 reads them back.
void putU32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

uint32_t getU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

base::Status sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a peer that has gone away fail with an error instead of raising
    // SIGPIPE; a short send advances the pointer and loops.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Errorf("write: {}", ::strerror(errno)));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return base::Ok();
}

// Fills `buf` whole. `*begun` tells whether any byte of the frame came before.
base::Status readAll(int fd, char* buf, std::size_t size, bool begun,
                     const std::function<bool()>& stop) {
  while (size > 0) {
    if (stop) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      // With a stop callback, waits at most kStopPollMillis so that stop() is checked about every
      // 200 ms while no bytes arrive; without one, read blocks until data or a close.
      const int ready = ::poll(&p, 1, kStopPollMillis);
      if (ready < 0 && errno != EINTR) {
        return base::Fail(base::Errorf("poll: {}", ::strerror(errno)));
      }
      // A timeout and an interrupted poll both land here.
      if (ready <= 0) {
        if (stop()) return base::Fail(base::Error("stopped"));
        continue;
      }
    }
    const ssize_t n = ::read(fd, buf, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != ECONNRESET) return base::Fail(base::Errorf("read: {}", ::strerror(errno)));
    }
    // A reset (the peer ended with our bytes unread) is a close as well.
    if (n <= 0) {
      return base::Fail(base::Error(begun ? "connection closed inside a frame"
                                          : "connection closed"));
    }
    // begun turns true after the first byte, so a close partway through the header is reported as
    // inside a frame.
    begun = true;
    buf += n;
    size -= static_cast<std::size_t>(n);
  }
  return base::Ok();
}

}  // namespace

bool IsFrameKind(char kind) {
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::kRun:
    case FrameKind::kNext:
    case FrameKind::kCompiled:
    case FrameKind::kValue:
    case FrameKind::kFlagged:
    case FrameKind::kUnusable:
    case FrameKind::kError:
    case FrameKind::kEnd:
      return true;
  }
  return false;
}

std::string EncodeFrame(FrameKind kind, std::string_view payload) {
  std::string out;
  out.reserve(5 + payload.size());
  // The length counts the kind byte: the payload "ab" gives length 3 and 7 bytes in all.
  putU32(out, static_cast<uint32_t>(payload.size() + 1));
  out.push_back(static_cast<char>(kind));
  out.append(payload);
  return out;
}

base::Status WriteBytes(int fd, std::string_view bytes) {
  return sendAll(fd, bytes.data(), bytes.size());
}

base::Status WriteFrame(int fd, FrameKind kind, std::string_view payload) {
  return WriteBytes(fd, EncodeFrame(kind, payload));
}

base::Result<Frame> ReadFrame(int fd, std::size_t maxPayload, const std::function<bool()>& stop) {
  char head[5];
  // The header is read with begun false, so a close before a frame starts reads as a plain close,
  // not a broken frame.
  if (auto got = readAll(fd, head, 4, false, stop); !got) return base::Fail(got.error());
  const uint32_t length = getU32(head);
  // Zero is refused because every frame has its kind byte; the upper bound is checked before the
  // payload is allocated, so a large length cannot make it allocate more than maxPayload bytes.
  if (length < 1 || length - 1 > maxPayload) {
    return base::Fail(base::Errorf("frame length {} outside 1 to {}", length, maxPayload + 1));
  }
  if (auto got = readAll(fd, head + 4, 1, true, stop); !got) return base::Fail(got.error());
  // The kind is checked before the payload is read, so after this error the payload bytes are
  // still unread on the descriptor.
  if (!IsFrameKind(head[4])) {
    return base::Fail(base::Errorf("unknown frame kind {}", static_cast<int>(head[4])));
  }
  Frame frame{.kind = static_cast<FrameKind>(head[4]), .payload = {}};
  frame.payload.resize(length - 1);
  if (auto got = readAll(fd, frame.payload.data(), frame.payload.size(), true, stop); !got) {
    return base::Fail(got.error());
  }
  return frame;
}

std::string RunRequest(const RunParts& parts) {
  std::string out;
  out.reserve(32 + parts.program.size() + parts.bitmaskJson.size() + parts.payloadJson.size() +
              parts.serial.size());
  // Each of the three fields gets a 4-byte length; the serial and time need none because they come
  // last. For serial dev-1, time 42 and compiledFirst set, the text after the fields is "dev-1 42
  // 1".
  for (std::string_view part : {parts.program, parts.bitmaskJson, parts.payloadJson}) {
    putU32(out, static_cast<uint32_t>(part.size()));
    out.append(part);
  }
  out.append(parts.serial);
  out.push_back(' ');
  out.append(std::to_string(parts.time));
  out.append(parts.compiledFirst ? " 1" : " 0");
  return out;
}

base::Result<RunParts> SplitRunRequest(std::string_view payload) {
  RunParts parts;
  for (std::string_view* part : {&parts.program, &parts.bitmaskJson, &parts.payloadJson}) {
    if (payload.size() < 4) return base::Fail(base::Error("run request cut short"));
    const uint32_t length = getU32(payload.data());
    payload.remove_prefix(4);
    if (length > payload.size()) return base::Fail(base::Error("run request cut short"));
    *part = payload.substr(0, length);
    payload.remove_prefix(length);
  }
  // The last two bytes must be a space and the flag digit; the serial is everything before the
  // last remaining space, so it may contain spaces itself.
  if (payload.size() < 2 || payload.substr(payload.size() - 2, 1) != " " ||
      (payload.back() != '0' && payload.back() != '1')) {
    return base::Fail(base::Error("run request cut short"));
  }
  parts.compiledFirst = payload.back() == '1';
  payload.remove_suffix(2);
  const auto blank = payload.rfind(' ');
  if (blank == std::string_view::npos) return base::Fail(base::Error("run request cut short"));
  parts.serial = payload.substr(0, blank);
  const std::string time(payload.substr(blank + 1));
  char* end = nullptr;
  errno = 0;
  parts.time = std::strtoll(time.c_str(), &end, 10);
  // strtoll must use up the whole text without overflow; an empty time, as when the serial is
  // followed by two spaces, fails here.
  if (time.empty() || *end != '\0' || errno != 0) {
    return base::Fail(base::Error("run request's time is not a number"));
  }
  return parts;
}

}  // namespace tessard::worker::jq
