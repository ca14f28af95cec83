#include "base/db/statement_log.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "base/time_text.h"

namespace base::db {
namespace {

void writeStdout(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n <= 0) return;
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

StatementLog::StatementLog(Sink sink, Duration slow)
    : sink_(sink ? std::move(sink) : Sink(writeStdout)), slow_(slow) {}

void StatementLog::Record(const StatementRecord& r, bool every) {
  const bool slow = r.elapsed >= slow_;
  if (r.error == nullptr && !slow && !every) return;
  std::string line = FormatLogStamp(InZone(std::chrono::system_clock::now(), Zone::Local()));
  if (r.error != nullptr) {
    fmt::format_to(std::back_inserter(line), " {}", r.error->Text());
  } else if (slow) {
    fmt::format_to(std::back_inserter(line), " SLOW SQL >= {}", FormatDuration(slow_));
  }
  const double ms = std::chrono::duration<double, std::milli>(r.elapsed).count();
  fmt::format_to(std::back_inserter(line), " [{:.3f}ms] [rows:{}] {}", ms, r.rows, r.sql);
  if (!r.params.empty()) {
    line += " [";
    for (size_t i = 0; i < r.params.size(); ++i) {
      if (i > 0) line += ", ";
      line += DescribeValue(r.params[i]);
    }
    line += "]";
  }
  line += "\n";
  std::lock_guard lock(mu_);
  try {
    sink_(line);
  } catch (...) {
    // A sink that throws loses its line; it must not fail the statement.
  }
}

}  // namespace base::db
