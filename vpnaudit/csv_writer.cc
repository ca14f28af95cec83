/*
 * Turns rows of fields into CSV text and sends it to the descriptor through a buffer of kBuffer
 * bytes. WriteRow quotes only the fields NeedsQuotes picks and passes the finished row to append.
 * append fills the buffer and calls Flush each time it is full, so a short last row stays buffered
 * until the caller runs Flush. Flush writes the buffer out across partial writes.
 */
#include "vpnaudit/csv_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unicode/unicode_text.h"
#include "base/unicode/utf8.h"

namespace vpnaudit {

bool CsvWriter::NeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // Only the first character is decoded: a field like " a" starts with U+0020 and is quoted, while
  // "a b" is not.
  const auto first = base::unicode::DecodeRune(field, 0);
  // An ill-formed first byte decodes as U+FFFD, which is no white space.
  return base::unicode::IsSpaceRune(first.rune);
}

base::Status CsvWriter::WriteRow(const std::vector<std::string_view>& fields) {
  std::string row;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row.push_back(',');
    const std::string_view field = fields[i];
    if (!NeedsQuotes(field)) {
      row.append(field);
      continue;
    }
    row.push_back('"');
    for (char c : field) {
      // Each inner quote is doubled: a"b becomes "a""b".
      if (c == '"') row.push_back('"');
      row.push_back(c);
    }
    row.push_back('"');
  }
  row.push_back('\n');
  return append(row);
}

base::Status CsvWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t room = kBuffer - buffer_.size();
    const size_t take = std::min(room, bytes.size());
    buffer_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    // A row longer than the free space is split across several flushes; each flush writes exactly
    // kBuffer bytes.
    if (buffer_.size() == kBuffer) {
      if (auto st = Flush(); !st) return st;
    }
  }
  return base::Ok();
}

base::Status CsvWriter::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    // A short write is resumed from `done`; EINTR retries the same write.
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The buffer is emptied even on failure, so the unwritten bytes are not tried again by a
      // later Flush.
      buffer_.clear();
      return base::Fail(base::Error(std::strerror(errno)));
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return base::Ok();
}

}  // namespace vpnaudit
