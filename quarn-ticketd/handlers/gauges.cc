#include "quarn-ticketd/handlers/gauges.h"

namespace quarn_ticketd::handlers {

const std::shared_ptr<base::Gauge> gaugeScheduleTimesTook = std::make_shared<base::Gauge>(
    "quarn_ticketd_schedule_time", "Time in milliseconds it took check schedules.");
// "millisecons" is the published help text; dashboards match on it.
const std::shared_ptr<base::Gauge> gaugeEventLogsTimesTook = std::make_shared<base::Gauge>(
    "quarn_ticketd_log_handle_time", "Time in millisecons it took to check event logs.");

}  // namespace quarn_ticketd::handlers
