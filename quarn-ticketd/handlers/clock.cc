#include "quarn-ticketd/handlers/clock.h"

#include <thread>

namespace quarn_ticketd::handlers {
namespace {

class RealClock final : public Clock {
 public:
  base::TimePoint Now() const override { return std::chrono::system_clock::now(); }
  void Sleep(base::Duration duration) const override { std::this_thread::sleep_for(duration); }
};

}  // namespace

int64_t Clock::NowSeconds() const {
  return std::chrono::floor<std::chrono::seconds>(Now()).time_since_epoch().count();
}

const Clock& SystemClock() {
  static const RealClock* clock = new RealClock();
  return *clock;
}

}  // namespace quarn_ticketd::handlers
