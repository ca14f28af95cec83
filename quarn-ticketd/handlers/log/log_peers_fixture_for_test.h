#pragma once

// For event-log handler tests over the real clients and the two peers: the store of
// LogHandlerTest, with the platform peer holding the schedule "T" of lock "L" and keyholder
// "U", and the lock itself. Tests only.

#include <string>

#include "quarn-ticketd/handlers/log/log_test_fixture.h"
#include "quarn-ticketd/handlers/peers_fixture_for_test.h"

namespace quarn_ticketd::handlers::testing {

class LogPeersTest : public LogHandlerTest, public PeersFixture {
 protected:
  void SetUp() override {
    LogHandlerTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    StartPeers(clock_.Now());
    ASSERT_FALSE(HasFatalFailure());
    platformPeer().AddSchedule({{"transId", "T"}, {"lockId", "L"}, {"userId", "U"}});
    platformPeer().AddLock({{"lockId", "L"}, {"state", "LOCKED"}});
  }

  // An event of lock L on the platform peer.
  void addPeerEvent(int64_t type, int64_t time, std::string keyBox = "K7",
                    std::string user = "U") {
    platformPeer().AddEvent({{"keyId", "key"}, {"lockId", "L"}, {"keyholderId", user},
                             {"evtType", type}, {"evtTime", time}, {"keyBoxNo", keyBox}});
  }
};

}  // namespace quarn_ticketd::handlers::testing
