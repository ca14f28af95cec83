// The dock listing over telnet, against a loopback peer that plays the management interface.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/loopback.h"
#include "tests/support/vpn_management/vpn_management_peer.h"
#include "vpnaudit/plain_log_for_test.h"
#include "vpnaudit/vpn.h"

namespace vpnaudit {
namespace {

using Peer = test_support::VpnManagementPeer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::string_view kPassword = "T3ln3t-pw";

// Returns nullptr, after recording a failure with the error text, when the peer cannot start, so
// each test follows with ASSERT_TRUE(peer).
std::unique_ptr<Peer> start(std::vector<Peer::Step> script) {
  auto peer = Peer::Start(std::move(script));
  EXPECT_TRUE(peer) << peer.error().Text();
  return peer ? std::move(*peer) : nullptr;
}

TEST(TelnetReader, SendsExactlyPasswordStatusAndQuit) {
  // Rows come back in order with duplicates kept, and the spaces around dock-17 are trimmed in the
  // result.
  auto peer = start(Peer::Dialogue({"10.8.0.6, dock-17 ", "10.8.0.7,dock-18", "10.8.0.6,dock-17"}));
  ASSERT_TRUE(peer);
  auto docks = GetConnectedDocksFromTelnet(peer->Address(), std::string(kPassword));
  ASSERT_TRUE(docks) << docks.error().Text();
  EXPECT_THAT(*docks, ElementsAre(OpenVPNDock{"dock-17", "10.8.0.6"},
                                  OpenVPNDock{"dock-18", "10.8.0.7"},
                                  OpenVPNDock{"dock-17", "10.8.0.6"}));
  // The client closes its end once the listing call returns, so waiting for that close means all
  // its writes have arrived.
  ASSERT_TRUE(peer->WaitClientClosed());
  // Received holds every byte the client wrote, so this shows nothing beyond the three command
  // lines was sent.
  EXPECT_EQ(peer->Received(), "T3ln3t-pw\r\nstatus\r\nquit\r\n");
}

TEST(TelnetReader, RefusesNegotiationAndStillLists) {
  auto script = Peer::Dialogue({"10.8.0.6,dock-17"});
  // The negotiation step goes first in the script, before the password prompt.
  script.insert(script.begin(), Peer::Negotiate());
  auto peer = start(std::move(script));
  ASSERT_TRUE(peer);
  auto docks = GetConnectedDocksFromTelnet(peer->Address(), std::string(kPassword));
  ASSERT_TRUE(docks) << docks.error().Text();
  EXPECT_THAT(*docks, ElementsAre(OpenVPNDock{"dock-17", "10.8.0.6"}));
  ASSERT_TRUE(peer->WaitClientClosed());
  // WONT ECHO, DONT SUPPRESS-GO-AHEAD, WONT NAWS, then the dialogue.
  EXPECT_EQ(peer->Received(),
            std::string("\xff\xfc\x01\xff\xfe\x03\xff\xfc\x1f", 9) + "T3ln3t-pw\r\nstatus\r\nquit\r\n");
}

// The peer closes while the dialogue is reading the status and no END has come, so recv returns 0
// and that error is returned rather than the one row read.
TEST(TelnetReader, AnEndBeforeTheStatusIsOverIsAnError) {
  auto peer = start({Peer::Send("ENTER PASSWORD:"), Peer::WaitLine(),
                     Peer::Send(">INFO: -- type 'help' for more info\r\n"), Peer::WaitLine(),
                     Peer::Send("ROUTING TABLE\r\n10.8.0.6,dock-17,x\r\n"), Peer::Close()});
  ASSERT_TRUE(peer);
  auto docks = GetConnectedDocksFromTelnet(peer->Address(), std::string(kPassword));
  ASSERT_FALSE(docks);
  EXPECT_EQ(docks.error().Text(), "telnet connection closed before the end of the status");
}

TEST(TelnetReader, SilenceEndsTheDialogueWithAnError) {
  struct Case {
    std::string name;
    std::vector<Peer::Step> script;
  } cases[] = {
      {"silent server", {Peer::Silent()}},
      // A wrong password: the server prompts again and waits.
      {"prompt again",
       {Peer::Send("ENTER PASSWORD:"), Peer::WaitLine(),
        Peer::Send("ERROR: bad password\r\nENTER PASSWORD:"), Peer::Silent()}},
  };
  // After the first prompt the dialogue waits for the banner and no longer answers colon bytes, so
  // the second prompt gets no password and only the 1 s idle limit ends the wait.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = start(std::move(c.script));
    ASSERT_TRUE(peer);
    auto docks = GetConnectedDocksFromTelnet(peer->Address(), std::string(kPassword),
                                             TelnetLimits{.connect = 5s, .idle = 1s});
    ASSERT_FALSE(docks);
    EXPECT_EQ(docks.error().Text(), "telnet server sent nothing for 1 s");
  }
}

TEST(TelnetReader, AFloodingOrTricklingStatusEndsAtItsLimit) {
  const auto loggedIn = [](std::vector<Peer::Step> status) {
    std::vector<Peer::Step> script = {
        Peer::Send("ENTER PASSWORD:"), Peer::WaitLine(),
        Peer::Send(">INFO: -- type 'help' for more info\r\n"), Peer::WaitLine(),
        Peer::Send("ROUTING TABLE\r\n")};
    script.insert(script.end(), status.begin(), status.end());
    return script;
  };
  // maxBytes is 1 << 20, that is 1048576; the byte case sends 1025 lines of 1024 bytes, 1049600 in
  // all, and the row case sends one row past maxRows.
  const TelnetLimits limits{.connect = 5s, .idle = 5s, .total = 60s, .maxBytes = 1 << 20,
                            .maxRows = 1000};
  TelnetLimits quick = limits;
  // quick keeps idle at 5 s but cuts the whole dialogue to 1 s, so the trickle fails on the total
  // limit, not on silence.
  quick.total = 1s;
  struct Case {
    std::string name;
    std::vector<Peer::Step> script;
    std::string error;
    TelnetLimits limits;
  } cases[] = {
      {"rows past the limit",
       loggedIn({Peer::Repeat("10.8.0.6,dock-17,x\r\n", 1001), Peer::Send("END\r\n")}),
       "telnet listing passed 1000 rows", limits},
      {"bytes past the limit",
       loggedIn({Peer::Repeat(std::string(1023, 'x') + "\n", 1025), Peer::Send("END\r\n")}),
       "telnet listing passed 1048576 bytes", limits},
      {"a flood without end", loggedIn({Peer::Repeat("junk\r\n", 0)}),
       "telnet listing passed 1048576 bytes", limits},
      // Never silent for the idle limit, and slower than the whole dialogue's.
      {"a trickle", loggedIn({Peer::Trickle("10.8.0.6,dock-17\r\nEND\r\n", 100ms)}),
       "telnet listing not done within 1 s", quick},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = start(std::move(c.script));
    ASSERT_TRUE(peer);
    auto docks = GetConnectedDocksFromTelnet(peer->Address(), std::string(kPassword), c.limits);
    ASSERT_FALSE(docks);
    EXPECT_EQ(docks.error().Text(), c.error);
  }
}

TEST(TelnetReader, ARefusedConnectIsLogged) {
  auto closed = test_support::ListenOnLoopback();
  ASSERT_TRUE(closed) << closed.error().Text();
  const int port = closed->port;
  ::close(closed->fd);  // nobody listens there now
  testing::PlainLogCapture log;
  const std::string server = fmt::format("127.0.0.1:{}", port);
  auto docks = GetConnectedDocksFromTelnet(server, std::string(kPassword));
  ASSERT_FALSE(docks);
  const std::string error = fmt::format("connect {}: Connection refused", server);
  EXPECT_EQ(docks.error().Text(), error);
  // The refusal is logged once, in brackets after the fixed message, and the same error is
  // returned.
  EXPECT_THAT(log.Messages(),
              ElementsAre(fmt::format("Could not connect to telnet server. [{}]", error)));
}

TEST(TelnetReader, APasswordWithALineBreakIsRefusedBeforeConnecting) {
  auto peer = start(Peer::Dialogue({}));
  ASSERT_TRUE(peer);
  for (std::string password : {"pw\r\nkill all", "pw\nsignal SIGTERM", "pw\r"}) {
    SCOPED_TRACE(password);
    auto docks = GetConnectedDocksFromTelnet(peer->Address(), password);
    ASSERT_FALSE(docks);
    EXPECT_EQ(docks.error().Text(), "telnet password must not contain line breaks");
  }
  // Nothing reached the peer: every password was refused before dialing.
  EXPECT_EQ(peer->Received(), "");
}

TEST(TelnetReader, BadServerAddresses) {
  // No colon, an empty port and a service name: the first two fail in the address split, the last
  // in getaddrinfo because only numeric ports are accepted.
  for (std::string server : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:http"}) {
    SCOPED_TRACE(server);
    auto docks = GetConnectedDocksFromTelnet(server, std::string(kPassword));
    ASSERT_FALSE(docks);
  }
}

}  // namespace
}  // namespace vpnaudit
