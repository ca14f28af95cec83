#include "quarn-ticketd/handlers/gauges.h"

#include <gtest/gtest.h>

namespace quarn_ticketd::handlers {
namespace {

TEST(Gauges, CarryTheirPublishedNamesAndHelpTexts) {
  base::MetricsRegistry registry;
  ASSERT_TRUE(registry.Register(gaugeEventLogsTimesTook));
  ASSERT_TRUE(registry.Register(gaugeScheduleTimesTook));
  gaugeScheduleTimesTook->Set(1);
  EXPECT_EQ(registry.Render(),
            "# HELP quarn_ticketd_log_handle_time Time in millisecons it took to check event "
            "logs.\n"
            "# TYPE quarn_ticketd_log_handle_time gauge\n"
            "quarn_ticketd_log_handle_time 0\n"
            "# HELP quarn_ticketd_schedule_time Time in milliseconds it took check schedules.\n"
            "# TYPE quarn_ticketd_schedule_time gauge\n"
            "quarn_ticketd_schedule_time 1\n");
}

}  // namespace
}  // namespace quarn_ticketd::handlers
