#pragma once

// HandBacks: failed deliveries handed back to their queue (a Nack with requeue) after a pause
// of their own, on a timer thread, so a message that keeps failing never holds up the
// messages behind it on its queue's worker.
//
//   HandBacks handBacks(HandBackPauses{});
//   handBacks.Schedule("quarn/asset-alarm-logic", delivery.body,
//                      [pump, tag] { (void)pump->Nack(2, tag, /*requeue=*/true); });
//
// A message that keeps failing waits longer each time: the pause starts at `first` and
// doubles with every hand-back of the same message (known by its queue and body) up to
// `most`. A message not handed back for twice `most` starts again at `first`. While it waits,
// a delivery stays unacknowledged and counts against its consumer's prefetch.
//
// All calls are thread-safe. The destructor ends the timer; hand-backs still waiting are
// dropped, which loses nothing: the broker gives a message back once its channel closes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace vellord::mq {

struct HandBackPauses {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds most{30'000};
};

// The pause before the `nth` hand-back (from 1) of one message: `first`, doubled each time,
// never more than `most`.
[[nodiscard]] std::chrono::milliseconds PauseFor(const HandBackPauses& pauses, int nth);

class HandBacks {
 public:
  explicit HandBacks(HandBackPauses pauses);
  ~HandBacks();
  HandBacks(const HandBacks&) = delete;
  HandBacks& operator=(const HandBacks&) = delete;

  // Runs `nack` on the timer thread once the pause that `queue`'s message `body` has earned
  // is over; gives that pause.
  std::chrono::milliseconds Schedule(const std::string& queue, const std::string& body,
                                     std::function<void()> nack);

 private:
  using Clock = std::chrono::steady_clock;
  struct Seen {
    int handBacks = 0;
    Clock::time_point last;
  };

  void run();
  // Forgets the messages not handed back for twice `most`; under mu_.
  void forgetOld(Clock::time_point now);

  const HandBackPauses pauses_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool stopping_ = false;                                // guarded by mu_, as below
  std::multimap<Clock::time_point, std::function<void()>> due_;
  std::unordered_map<std::string, Seen> seen_;           // by queue and body hash
  size_t forgetAbove_ = 1024;
  std::thread timer_;  // last: started once the rest is made
};

}  // namespace vellord::mq
