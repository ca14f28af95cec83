#pragma once

namespace vellord_bench {

// E2E/memory: the built vellord, run whole against the test MariaDB and RabbitMQ and the
// platform peer in this process, handles 50 000 mixed messages (device alarms run by a default
// script that only posts, asset alarms of a device without an asset, lock-delay alarms of a
// device without a lock); its resident size after the first 5 000 and after all of them is
// printed with the growth (at most 10 MB). Then, on a platform that never answers, the
// lock-delay worker stalls on one message and 100 000 more wait for it: the resident size with
// that backlog is printed against the size before it (the consumer prefetch keeps the backlog
// on the broker). The three queues of fixed names are deleted before and after. 1 when it
// could not be measured.
int RunE2eMemory();

}  // namespace vellord_bench
