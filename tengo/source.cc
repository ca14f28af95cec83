/*
 * The constructor builds a table of the offsets where lines start, so At maps a byte offset to a
 * line and column from 1 by binary search, and Describe formats the result.
 */
#include "tengo/source.h"

#include <algorithm>

#include <fmt/format.h>

namespace tengo {

SourceFile::SourceFile(std::string name, std::string text)
    : name_(std::move(name)), text_(std::move(text)) {
  line_starts_.push_back(0);
  for (size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '\n' && i + 1 < text_.size()) line_starts_.push_back(static_cast<int>(i + 1));
  }
}

Position SourceFile::At(int offset) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  int line = static_cast<int>(it - line_starts_.begin());
  return {line, offset - line_starts_[line - 1] + 1};
}

std::string SourceFile::Describe(int offset) const {
  Position p = At(offset);
  return fmt::format("{}:{}:{}", name_, p.line, p.column);
}

}  // namespace tengo
