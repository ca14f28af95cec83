#pragma once

// One event-log pass, the part both ticket modes share: `workerCount` workers (at least one)
// take the live lock tickets from a queue without buffer while the calling thread reads them
// page by page (kPageSize rows, in id order) and feeds them in page order. A failed page read
// ends the paging. The pass returns after the last worker; the gauge gaugeEventLogsTimesTook
// then holds its whole milliseconds.
//
// Each lock ticket goes to exactly one worker. A worker survives anything its ticket throws
// (logged at error level), so the feeder can never be left without a taker.

#include <functional>

#include "quarn-ticketd/models/records.h"
#include "quarn-ticketd/models/store.h"

namespace quarn_ticketd::handlers {

using CheckLog = std::function<void(models::LockTicket row)>;

// `checkLog` is called from the workers, several at once on different tickets.
void RunLogPass(models::Store& db, models::PageJoin join, int workerCount,
                const CheckLog& checkLog);

}  // namespace quarn_ticketd::handlers
