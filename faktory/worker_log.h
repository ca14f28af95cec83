#pragma once

// The worker manager's own log lines, on standard output by default:
//   "2026/12/16 06:15:03.204150 INFO faktory worker k3v9q2m1x8ab starting ..."
// with the date and time in UTC to the microsecond, as the reference worker writes them.
// Tests replace the sink to read the lines.
//
// Thread-safe: lines of different threads never interleave; the sink is called under a
// lock, one whole line (with its "\n") at a time.

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace faktory {

using LogSink = std::function<void(std::string_view line)>;

class WorkerLog {
 public:
  explicit WorkerLog(LogSink sink = {});

  void Info(std::string_view message) const { write("INFO", message); }
  void Error(std::string_view message) const { write("ERROR", message); }
  template <class... A>
  void Info(fmt::format_string<A...> f, A&&... a) const {
    write("INFO", fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Error(fmt::format_string<A...> f, A&&... a) const {
    write("ERROR", fmt::format(f, std::forward<A>(a)...));
  }

 private:
  void write(std::string_view level, std::string_view message) const;

  LogSink sink_;
  mutable std::mutex mu_;
};

}  // namespace faktory
