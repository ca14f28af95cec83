#include "faktory/worker_log.h"

#include <unistd.h>

#include <chrono>

#include "base/time_text.h"

namespace faktory {

WorkerLog::WorkerLog(LogSink sink) : sink_(std::move(sink)) {}

void WorkerLog::write(std::string_view level, std::string_view message) const {
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(now - day);
  const std::string line = fmt::format(
      "{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} {} {}\n", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
      hms.minutes().count(), hms.seconds().count(), hms.subseconds().count(), level, message);
  std::lock_guard lock(mu_);
  if (sink_) {
    sink_(line);
    return;
  }
  // write(2), so that nothing waits in a buffer when the process ends.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace faktory
