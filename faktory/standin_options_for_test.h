#pragma once

// The client options that reach a job-server stand-in of a test.

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "faktory/client.h"
#include "tests/support/faktory_standin/faktory_standin.h"

namespace faktory_test {

// Options for `server`'s address, as a consumer with `identity` when one is given.
inline faktory::ClientOptions ClientOptionsFor(const test_support::FaktoryStandin& server,
                                               std::optional<faktory::Identity> identity = {}) {
  auto address = faktory::ParseAddress(server.url());
  EXPECT_TRUE(address);
  return faktory::ClientOptions{.address = address.value_or(faktory::Address{}),
                                .identity = std::move(identity),
                                .transport = {}};
}

}  // namespace faktory_test
