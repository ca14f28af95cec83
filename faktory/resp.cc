/*
 * Builds client command lines and parses RESP replies out of an append-only buffer. Feed appends
 * bytes; Next reads from pos_ onward, returns nullopt without consuming anything until a whole
 * reply is present, and advances pos_ past each reply it returns. Every malformed case goes
 * through fail, which records the error in failed_ so every later call repeats it.
 */
#include "faktory/resp.h"

#include "base/parse.h"

namespace faktory {

std::string CommandLine(std::string_view verb, std::string_view payload) {
  std::string line;
  // Three extra bytes: the separating blank and CR LF.
  line.reserve(verb.size() + payload.size() + 3);
  line.append(verb);
  if (!payload.empty()) {
    line += ' ';
    // Each CR or LF becomes one blank, so a stray line break cannot end the command early.
    for (char c : payload) line += (c == '\r' || c == '\n') ? ' ' : c;
  }
  line += "\r\n";
  return line;
}

base::Error RespReader::fail(base::Error e) {
  failed_ = e;
  return e;
}

base::Result<std::optional<Reply>> RespReader::Next() {
  if (failed_) return base::Fail(*failed_);
  const std::string_view data = std::string_view(buffer_).substr(pos_);
  if (data.empty()) return std::nullopt;
  const char type = data[0];
  // The type byte is checked before searching for the line end, so garbage fails at once even
  // without a CR LF.
  if (type != '+' && type != '-' && type != ':' && type != '$') {
    return base::Fail(
        fail(base::Errorf("unknown reply type {}", base::Quote(std::string_view(&type, 1)))));
  }

  const size_t eol = data.find("\r\n");
  if (eol == std::string_view::npos) {
    // No line end yet: more than max_size_ bytes already waiting cannot form a valid line. With a
    // cap of 16, "+0123456789abcdefgh" (19 bytes) fails here.
    if (data.size() > max_size_) return base::Fail(fail(base::Error("reply line too long")));
    return std::nullopt;
  }
  if (eol > max_size_) return base::Fail(fail(base::Error("reply line too long")));
  // The line excludes the type byte and the CR LF.
  const std::string_view line = data.substr(1, eol - 1);
  size_t consumed = eol + 2;

  Reply reply;
  switch (type) {
    case '+':
      reply.kind = Reply::Kind::kSimple;
      reply.text = std::string(line);
      break;
    case '-': {
      reply.kind = Reply::Kind::kError;
      const size_t space = line.find(' ');
      // With no blank, substr(0, npos) takes the whole line, so "-ERR" gives code "ERR" and empty
      // text.
      reply.code = std::string(line.substr(0, space));
      if (space != std::string_view::npos) reply.text = std::string(line.substr(space + 1));
      break;
    }
    case ':': {
      const auto n = base::ParseIntDecimal(line);
      if (!n) return base::Fail(fail(base::Errorf("bad integer reply {}", base::Quote(line))));
      reply.kind = Reply::Kind::kInteger;
      reply.integer = *n;
      break;
    }
    case '$': {
      const auto n = base::ParseIntDecimal(line);
      if (!n || *n < -1) {
        return base::Fail(fail(base::Errorf("bad bulk length {}", base::Quote(line))));
      }
      if (*n == -1) {
        reply.kind = Reply::Kind::kNull;
        break;
      }
      const auto len = static_cast<uint64_t>(*n);
      if (len > max_size_) {
        return base::Fail(
            fail(base::Errorf("bulk string of {} bytes exceeds the limit of {}", len, max_size_)));
      }
      // Waits until the body and its CR LF have all arrived. For "$10\r\nabc", consumed is 5 and
      // data is 8 bytes, and 3 is less than 12, so nullopt.
      if (data.size() - consumed < len + 2) return std::nullopt;
      if (data.substr(consumed + len, 2) != "\r\n") {
        return base::Fail(fail(base::Error("bulk string not followed by CR LF")));
      }
      reply.kind = Reply::Kind::kBulk;
      reply.text = std::string(data.substr(consumed, len));
      consumed += len + 2;
      break;
    }
  }
  // The buffer is cleared when fully consumed; otherwise the consumed prefix is erased only once
  // it passes 64 KiB, so that copying cost is amortized.
  pos_ += consumed;
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ > 64 * 1024) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  return reply;
}

}  // namespace faktory
