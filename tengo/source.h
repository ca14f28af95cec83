#pragma once

// One source text with its name, and the mapping from byte offsets to the line and
// column that error texts print ("at NAME:LINE:COL", both counted from 1, the column in
// bytes).

#include <string>
#include <vector>

namespace tengo {

struct Position {
  int line;
  int column;
};

class SourceFile {
 public:
  SourceFile(std::string name, std::string text);

  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] const std::string& Text() const { return text_; }

  // A newline that is the last byte of the text starts no line, so the end of the text
  // stays on the last line.
  [[nodiscard]] Position At(int offset) const;
  // "NAME:LINE:COL"
  [[nodiscard]] std::string Describe(int offset) const;

 private:
  std::string name_;
  std::string text_;
  std::vector<int> line_starts_;
};

}  // namespace tengo
