#pragma once

// LineCapture: for tests, the process-wide logger's lines as written, for the life of the
// capture. Unlike LogCapture it leaves the level and the format as they are, for tests of
// code that sets them; the logger is reset afterwards (level and format included). One
// capture at a time; the logger may write from any thread, and every method may be called
// from any thread.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"

namespace test_support {

class LineCapture {
 public:
  LineCapture() {
    base::log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LineCapture() { base::log::Reset(); }
  LineCapture(const LineCapture&) = delete;
  LineCapture& operator=(const LineCapture&) = delete;

  // Every line so far.
  [[nodiscard]] std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Every line so far, forgotten.
  [[nodiscard]] std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace test_support
