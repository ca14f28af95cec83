#pragma once

// CsvWriter: rows of text fields to a file descriptor, with "," between fields and LF after
// each row, through a 4096-byte buffer. A field is quoted when it holds ",", '"', CR or LF, or
// when its first character (decoded as UTF-8) is Unicode white space; an inner '"' is
// doubled, and CR and LF inside quotes stay as they are. An empty field is never quoted.
//
// The writer does not own the descriptor. One thread uses it.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vpnaudit {

class CsvWriter {
 public:
  explicit CsvWriter(int fd) : fd_(fd) {}
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // Buffers one row; a write that fails is returned, here or by a later call.
  [[nodiscard]] base::Status WriteRow(const std::vector<std::string_view>& fields);
  // Writes out what the buffer holds.
  [[nodiscard]] base::Status Flush();

  // Whether `field` is written in quotes.
  [[nodiscard]] static bool NeedsQuotes(std::string_view field);

 private:
  base::Status append(std::string_view bytes);

  static constexpr size_t kBuffer = 4096;
  int fd_;
  std::string buffer_;
};

}  // namespace vpnaudit
