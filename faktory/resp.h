#pragma once

// The wire format. Client to server: one command per line, `VERB` or `VERB payload`, ended
// by CR LF. Server to client: RESP version 2, of which the job server sends simple strings
// (`+OK`), errors (`-ERR text`), bulk strings (`$5\r\nhello\r\n`), the null bulk string
// (`$-1`) and, rarely, integers.
//
// RespReader parses replies incrementally: feed it bytes as they arrive, in pieces of any
// size, and take complete replies out. Malformed input (an unknown type byte, a length that is
// not a number, a negative length other than -1, a bulk string not followed by CR LF, a
// bulk string or line over the cap) is an error, after which the stream cannot be trusted and
// the reader stays failed. One reader belongs to one connection and one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace faktory {

// `VERB` or `VERB payload`, with CR LF. The payload must not hold a line break (JSON
// writers escape them); a payload that does is a caller's bug and gets them replaced by
// blanks rather than splitting the command in two.
[[nodiscard]] std::string CommandLine(std::string_view verb, std::string_view payload = {});

struct Reply {
  enum class Kind { kSimple, kError, kBulk, kNull, kInteger };
  Kind kind = Kind::kNull;
  std::string text{};        // simple string, bulk body, or an error's message after its code
  std::string code{};        // an error's code, usually "ERR"
  std::int64_t integer = 0;  // kInteger only

  friend bool operator==(const Reply&, const Reply&) = default;
};

// The cap on a bulk string and on a reply line; jobs are small, INFO a few kilobytes.
inline constexpr std::size_t kMaxReplySize = 16 * 1024 * 1024;

class RespReader {
 public:
  explicit RespReader(std::size_t max_size = kMaxReplySize) : max_size_(max_size) {}

  void Feed(std::string_view bytes) { buffer_.append(bytes); }

  // The next complete reply; nullopt when more bytes are needed; an error when the input is
  // malformed (and every later call returns the same error).
  [[nodiscard]] base::Result<std::optional<Reply>> Next();

  // Bytes fed but not yet consumed.
  [[nodiscard]] std::size_t Buffered() const { return buffer_.size() - pos_; }

 private:
  base::Error fail(base::Error e);

  std::string buffer_{};
  std::size_t pos_ = 0;
  std::size_t max_size_{};
  std::optional<base::Error> failed_{};
};

}  // namespace faktory
