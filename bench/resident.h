#pragma once

// What the memory benchmarks print beside their figures: a process's resident size, read from
// procfs, and the processor's model name. Header only, for the benchmark programs.

#include <sys/types.h>

#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace bench {

// VmRSS of `pid` in MiB; none when it cannot be read.
inline std::optional<double> ResidentMiB(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return std::nullopt;
}

// The "model name" of /proc/cpuinfo, or "unknown processor".
inline std::string ProcessorName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (!line.starts_with("model name")) continue;
    const auto colon = line.find(':');
    if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return "unknown processor";
}

}  // namespace bench
