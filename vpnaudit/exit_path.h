#pragma once

// How vpnaudit ends: never while a dock's repair runs. The repair removes the dock's bridge
// configuration and then runs the dock's update script; a process that ended in between
// could leave the dock without one (the script may die once its output goes away). So every
// end of the process, the normal one and the fatal ones, goes through endProcess, which
// waits for running repairs first.
//
// All functions are thread-safe.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vpnaudit {

// A repair in progress, from Begin until destroyed. Movable, not copyable.
class RepairMark {
 public:
  // Nullopt once the process is ending: no new repair starts then.
  [[nodiscard]] static std::optional<RepairMark> Begin(std::string dock);
  ~RepairMark();
  RepairMark(RepairMark&& other) noexcept;
  RepairMark& operator=(RepairMark&&) = delete;
  RepairMark(const RepairMark&) = delete;
  RepairMark& operator=(const RepairMark&) = delete;

 private:
  explicit RepairMark(std::string dock);
  std::string dock_;
  bool active_ = false;
};

// True once endProcess has begun: workers take no new job.
[[nodiscard]] bool Ending();

// Ends the process with `status`: marks it as ending, waits until no repair runs (at most
// `repairWait`; one of the calling thread's own is not waited for), flushes standard output and
// calls _exit. Threads still running are never joined or destroyed.
[[noreturn]] void endProcess(int status,
                             std::chrono::milliseconds repairWait = std::chrono::seconds(120));

// A fatal line: the plain log line, then endProcess(1).
[[noreturn]] void Fatal(std::string_view message);
template <class... A>
[[noreturn]] void Fatal(fmt::format_string<A...> f, A&&... args) {
  Fatal(std::string_view(fmt::format(f, std::forward<A>(args)...)));
}

}  // namespace vpnaudit
