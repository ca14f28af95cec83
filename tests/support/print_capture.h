#pragma once

// PrintCapture: for tests, the texts that base::Print and base::PrintLine write (standard
// output lines beside the log), for the life of the capture; standard output again
// afterwards. One capture at a time; the code under test may print from any thread.

#include <algorithm>
#include <mutex>
#include <string>

#include "base/stdout_lines.h"
#include "tests/support/wait.h"

namespace test_support {

class PrintCapture {
 public:
  PrintCapture() {
    base::SetPrintSink([this](std::string_view text) {
      std::lock_guard lock(mu_);
      text_ += text;
    });
  }
  ~PrintCapture() { base::SetPrintSink(nullptr); }
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;

  [[nodiscard]] std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  // The text once it holds `lines` line breaks (at most kPatience).
  [[nodiscard]] std::string Lines(std::size_t lines) const {
    (void)WaitUntil([&] {
      const std::string text = Text();
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
    });
    return Text();
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace test_support
