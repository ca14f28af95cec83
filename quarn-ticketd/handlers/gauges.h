#pragma once

// The daemon's two timing gauges, made when the program loads; start-up registers them with
// the process-wide registry. Each holds whole milliseconds.
//
// Thread-safe: base::Gauge may be set from any thread while the registry renders.

#include <memory>

#include "base/metrics.h"

namespace quarn_ticketd::handlers {

// "quarn_ticketd_schedule_time": set by the main loop after each walk.
extern const std::shared_ptr<base::Gauge> gaugeScheduleTimesTook;
// "quarn_ticketd_log_handle_time": set by each event-log pass.
extern const std::shared_ptr<base::Gauge> gaugeEventLogsTimesTook;

}  // namespace quarn_ticketd::handlers
