#pragma once

// The test broker seen from its own side, through its control command (TEST_AMQP_CTL, which
// scripts/test-servers writes): what a client of the broker cannot see or do by itself.
// Every call runs rabbitmqctl once on the vhost of TEST_AMQP_URL and waits for it (at most
// kPatience); an error carries rabbitmqctl's own text. All functions may be called from
// several threads.
//
//   auto count = test_support::AmqpQueueMessages(queue.Name());
//   ASSERT_TRUE(test_support::AmqpCloseAllConnections());  // every client loses its link

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace test_support {

// The number of messages in `queue` (ready and unacknowledged); an error when there is no
// such queue.
[[nodiscard]] base::Result<int64_t> AmqpQueueMessages(std::string_view queue);

// Deletes `queue` with its messages, whoever uses it; an error when there is no such queue.
[[nodiscard]] base::Status AmqpDeleteQueue(std::string_view queue);

// Adds the broker account `user` with `password` (any bytes, "@", ":" and "/" included) and
// every right on the test vhost; AmqpDeleteUser removes it again.
[[nodiscard]] base::Status AmqpAddUser(std::string_view user, std::string_view password);
[[nodiscard]] base::Status AmqpDeleteUser(std::string_view user);

// Closes every client connection of the broker, on every vhost, with `reason` as the text
// the clients are given: a connection loss as a broker restart gives it.
[[nodiscard]] base::Status AmqpCloseAllConnections(
    std::string_view reason = "closed by the test");

}  // namespace test_support
