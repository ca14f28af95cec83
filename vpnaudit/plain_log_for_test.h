#pragma once

// PlainLogCapture: the plain lines of base::log for the length of a test, each without its
// "YYYY/MM/DD HH:MM:SS " stamp and final "\n". Lines may arrive from any thread.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace vpnaudit::testing {

class PlainLogCapture {
 public:
  PlainLogCapture() {
    base::log::SetSink([this](std::string_view line) {
      const std::lock_guard lock(mutex_);
      raw_.emplace_back(line);
    });
  }
  ~PlainLogCapture() { base::log::SetSink({}); }
  PlainLogCapture(const PlainLogCapture&) = delete;
  PlainLogCapture& operator=(const PlainLogCapture&) = delete;

  // The messages, stamp and final "\n" taken off.
  [[nodiscard]] std::vector<std::string> Messages() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : raw_) {
      std::string_view m = line;
      if (m.size() >= kStamp) m.remove_prefix(kStamp);
      if (!m.empty() && m.back() == '\n') m.remove_suffix(1);
      out.emplace_back(m);
    }
    return out;
  }
  // The lines as written, stamps included.
  [[nodiscard]] std::vector<std::string> Raw() const {
    const std::lock_guard lock(mutex_);
    return raw_;
  }
  [[nodiscard]] int Count(std::string_view message) const {
    int n = 0;
    for (const auto& m : Messages()) n += m == message ? 1 : 0;
    return n;
  }
  [[nodiscard]] bool Contains(std::string_view part) const {
    for (const auto& m : Messages()) {
      if (m.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static constexpr size_t kStamp = sizeof("2006/01/02 15:04:05 ") - 1;
  mutable std::mutex mutex_;
  std::vector<std::string> raw_;
};

}  // namespace vpnaudit::testing
