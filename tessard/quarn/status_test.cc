// Only HTTP status 200 succeeds, and the client writes nothing when an answer fails.

#include "tests/support/http_peer.h"
#include "tessard/quarn/iot_client_fixture_for_test.h"

namespace tessard::quarn::testing {
namespace {

// Each case runs one call that returns a bool (SendDeviceUpdate) and one that returns a value
// (GetDeviceSecret) against the same answer status.
TEST_F(TessardIotClient, OnlyStatus200Succeeds) {
  // A peer that was started and stopped leaves a port nobody listens on: no answer (514).
  test_support::HttpPeer gone;
  ASSERT_TRUE(gone.Start());
  const std::string goneURL = gone.URL();
  gone.Stop();
  auto unanswered = IotPool(goneURL);
  // Port 99999 is above 65535, so the pool cannot build a request to it; the case table expects
  // its own 513 here.
  auto unbuildable = IotPool("http://127.0.0.1:99999");
  const QuarnIotService noAnswer(*unanswered);
  const QuarnIotService notBuilt(*unbuildable);

  struct Case {
    const char* name;
    int status;  // 0: the pool's own 514 or 513
    const QuarnIotService* client;
    bool succeeds;
  } cases[] = {
      {"200", 200, &client(), true},      {"201", 201, &client(), false},
      {"204", 204, &client(), false},     {"401", 401, &client(), false},
      {"404", 404, &client(), false},     {"500", 500, &client(), false},
      {"514", 0, &noAnswer, false},       {"513", 0, &notBuilt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string envelope = TessardPlatformPeer::Envelope({{"stored", 1}});
    // The status-0 cases have no peer behind them, so there is no answer to set.
    if (c.status != 0) {
      peer_.Answer(IotRoute::kDeviceUpdate, test_support::JsonResponse(c.status, envelope));
      peer_.Answer(IotRoute::kDeviceSecret,
                   test_support::JsonResponse(
                       c.status, TessardPlatformPeer::Envelope(
                                     c.succeeds ? Record{{"key", kDeviceKey}} : Record(nullptr))));
    }
    // The log is cleared so that only the lines of this case are checked.
    log_.Clear();
    const bool sent = c.client->SendDeviceUpdate(R"({"serial":"S1"})");
    const auto key = c.client->GetDeviceSecret("S1");
    EXPECT_EQ(sent, c.succeeds);
    EXPECT_EQ(key.has_value(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(key.error().Text(), "failed retrieve device key");
      // A failed answer yields the operation's bare error, with no cause attached.
      EXPECT_EQ(key.error().Cause(), nullptr);
      // Lines from the pool may remain, but the client itself writes nothing on failure.
      EXPECT_TRUE(ClientRecords().empty()) << log_.AllText();
    } else {
      EXPECT_EQ(key->Key, kDeviceKey);
      const auto debug = [&](const std::string& m) {
        const auto lines = log_.WithMessage(m);
        // Each success line must appear exactly once, at debug level, under the module
        // "quarn-iot".
        return lines.size() == 1 && lines[0]["level"] == "debug" && lines[0]["module"] == "quarn-iot";
      };
      EXPECT_TRUE(debug("Successfully sent message to quarn server..."));
      EXPECT_TRUE(debug("Response status: [200]"));
      EXPECT_TRUE(debug(std::string("Response body: [") + envelope + "]"));
    }
    // Whatever the case, every log line comes from either the pool or the client.
    for (const auto& r : log_.Records()) {
      const std::string module = r.value("module", "");
      EXPECT_TRUE(module == "http-service-pool" || module == "quarn-iot") << r.dump();
    }
  }
}

}  // namespace
}  // namespace tessard::quarn::testing
