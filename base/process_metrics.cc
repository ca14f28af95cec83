/*
 * Reports standard process metrics by reading files under a configurable proc root: self/stat, the
 * system-wide stat, self/limits and the self/fd directory. The files are read again on each
 * Collect, and each metric is parsed on its own path. A file that cannot be read or parsed drops
 * only the metrics that depend on it, never the whole collection. Clock ticks and page size are
 * fetched once at construction and turn tick and page counts into seconds and bytes.
 */
#include "base/process_metrics.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

namespace base {
namespace {

constexpr std::string_view kCpuSeconds = "process_cpu_seconds_total";
constexpr std::string_view kResidentMemory = "process_resident_memory_bytes";
constexpr std::string_view kVirtualMemory = "process_virtual_memory_bytes";
constexpr std::string_view kVirtualMemoryMax = "process_virtual_memory_max_bytes";
constexpr std::string_view kOpenFds = "process_open_fds";
constexpr std::string_view kMaxFds = "process_max_fds";
constexpr std::string_view kStartTime = "process_start_time_seconds";

// Yields none when the file cannot be opened or a read fails; otherwise yields the whole content.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

bool isFieldGap(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The blank-separated words of `text`.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && isFieldGap(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !isFieldGap(text[pos])) ++pos;
    // Runs of separators never produce empty words.
    if (pos > start) out.push_back(text.substr(start, pos - start));
  }
  return out;
}

template <class Int>
std::optional<Int> parseInt(std::string_view text) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: a sign, blank or trailing byte makes it none, as does a
  // value too large for Int.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fields of <proc>/self/stat that the metrics need.
struct ProcStat {
  std::uint64_t user_ticks = 0;
  std::uint64_t system_ticks = 0;
  std::uint64_t start_ticks = 0;  // after boot
  std::uint64_t virtual_bytes = 0;
  std::uint64_t resident_pages = 0;
};

std::optional<ProcStat> parseProcStat(std::string_view text) {
  // The command name in parentheses may hold blanks and parentheses itself, so the fields
  // are counted from its last closing parenthesis; the first after it is field 3 (state).
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // Splitting only the text after the last ')' keeps blanks inside the command name from shifting
  // the field numbers.
  const std::vector<std::string_view> fields = words(text.substr(close + 1));
  auto field = [&](std::size_t number) -> std::string_view {
    // Field 3 is at index 0, so field 14 is index 11. A missing field becomes an empty view, which
    // then fails to parse.
    const std::size_t index = number - 3;
    return index < fields.size() ? fields[index] : std::string_view();
  };
  const auto user = parseInt<std::uint64_t>(field(14));
  const auto system = parseInt<std::uint64_t>(field(15));
  const auto start = parseInt<std::uint64_t>(field(22));
  const auto vsize = parseInt<std::uint64_t>(field(23));
  const auto rss = parseInt<std::uint64_t>(field(24));
  // All five fields must parse, or none of the stat-based metrics is reported.
  if (!user || !system || !start || !vsize || !rss) return std::nullopt;
  return ProcStat{*user, *system, *start, *vsize, *rss};
}

// The value after `key` on the line that starts with it, as the first word there.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    // Only the first line that starts with the key is used. If nothing follows the key there, the
    // result is none, without searching later lines.
    if (line.starts_with(key)) {
      const std::vector<std::string_view> rest = words(line.substr(key.size()));
      if (rest.empty()) return std::nullopt;
      return rest.front();
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<double> bootTimeSeconds(const std::string& proc_root) {
  const auto stat = readFile(proc_root + "/stat");
  if (!stat) return std::nullopt;
  // The key includes its trailing blank, so only the exact word "btime" matches.
  const auto value = lineValue(*stat, "btime ");
  if (!value) return std::nullopt;
  const auto seconds = parseInt<std::uint64_t>(*value);
  if (!seconds) return std::nullopt;
  return static_cast<double>(*seconds);
}

// The soft limit of the line `key` of <proc>/self/limits; `unlimited` for "unlimited".
std::optional<double> softLimit(const std::optional<std::string>& limits, std::string_view key,
                                double unlimited) {
  if (!limits) return std::nullopt;
  const auto soft = lineValue(*limits, key);
  if (!soft) return std::nullopt;
  if (*soft == "unlimited") return unlimited;
  const auto value = parseInt<std::uint64_t>(*soft);
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

std::optional<double> openFiles(const std::string& proc_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root + "/self/fd", ec);
  if (ec) return std::nullopt;
  // Counts the entries of the fd directory; an error at any step discards the count instead of
  // reporting a partial one.
  double count = 0;
  // A failed step sets `ec` and ends the iteration.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) ++count;
  if (ec) return std::nullopt;
  return count;
}

}  // namespace

ProcessCollector::ProcessCollector(std::string proc_root)
    : proc_root_(std::move(proc_root)),
      clock_ticks_per_second_(static_cast<double>(sysconf(_SC_CLK_TCK))),
      page_size_(static_cast<double>(sysconf(_SC_PAGESIZE))) {}

std::vector<MetricDesc> ProcessCollector::Describe() const {
  return {
      {std::string(kCpuSeconds), "Total user and system CPU time spent in seconds.",
       MetricKind::kCounter},
      {std::string(kOpenFds), "Number of open file descriptors.", MetricKind::kGauge},
      {std::string(kMaxFds), "Maximum number of open file descriptors.", MetricKind::kGauge},
      {std::string(kVirtualMemory), "Virtual memory size in bytes.", MetricKind::kGauge},
      {std::string(kVirtualMemoryMax), "Maximum amount of virtual memory available in bytes.",
       MetricKind::kGauge},
      {std::string(kResidentMemory), "Resident memory size in bytes.", MetricKind::kGauge},
      {std::string(kStartTime), "Start time of the process since unix epoch in seconds.",
       MetricKind::kGauge},
  };
}

std::vector<MetricSample> ProcessCollector::Collect() const {
  std::vector<MetricSample> out;
  auto add = [&](std::string_view name, std::optional<double> value) {
    if (value) out.push_back({std::string(name), *value});
  };

  const auto stat_text = readFile(proc_root_ + "/self/stat");
  const auto stat = stat_text ? parseProcStat(*stat_text) : std::nullopt;
  // sysconf answers -1 where it cannot tell; such a divisor or factor would print garbage.
  if (stat && clock_ticks_per_second_ > 0) {
    add(kCpuSeconds,
        static_cast<double>(stat->user_ticks + stat->system_ticks) / clock_ticks_per_second_);
    if (const auto boot = bootTimeSeconds(proc_root_)) {
      // Boot time plus start ticks over the tick rate. For example, boot at 1000 s with 250 ticks
      // at 100 per second gives 1002.5.
      add(kStartTime, *boot + static_cast<double>(stat->start_ticks) / clock_ticks_per_second_);
    }
  }
  if (stat) add(kVirtualMemory, static_cast<double>(stat->virtual_bytes));
  if (stat && page_size_ > 0) {
    // Resident pages times the page size: 100 pages of 4096 bytes gives 409600.
    add(kResidentMemory, static_cast<double>(stat->resident_pages) * page_size_);
  }
  add(kOpenFds, openFiles(proc_root_));
  const auto limits = readFile(proc_root_ + "/self/limits");
  // Both limits come from one read of the limits file; if that read fails, both are left out.
  add(kMaxFds, softLimit(limits, "Max open files ", std::numeric_limits<double>::infinity()));
  add(kVirtualMemoryMax, softLimit(limits, "Max address space ", -1));
  return out;
}

}  // namespace base
