/*
 * Tests MetricsServer over real HTTP on loopback. The fixture registers one gauge and starts a
 * server on a system-chosen port. The tests fetch /metrics, expect 404 on other paths, check the
 * exact error texts for a busy port and for malformed addresses, and listen through an IPv4
 * literal, every interface, a host name and IPv6.
 */
#include "base/metrics_server.h"

#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>

namespace base {
namespace {

// Uses a fresh client per request with 5-second connect and read limits, so a server that never
// answers fails the request instead of stalling the test.
httplib::Result get(const std::string& host, int port, const std::string& path) {
  httplib::Client client(host, port);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(5));
  return client.Get(path);
}

class MetricsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gauge is registered before Start so that the first scrape already includes test_gauge.
    ASSERT_TRUE(registry_.Register(gauge_));
    // Port 0 lets the system choose a free port, which Port() reports.
    auto server = MetricsServer::Start("127.0.0.1:0", registry_);
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
    ASSERT_GT(server_->Port(), 0);
  }

  MetricsRegistry registry_;
  std::shared_ptr<Gauge> gauge_ = std::make_shared<Gauge>("test_gauge", "A test gauge.");
  std::unique_ptr<MetricsServer> server_;
};

TEST_F(MetricsServerTest, ServesTheRegistryAtMetrics) {
  gauge_->Set(42);
  auto res = get("127.0.0.1", server_->Port(), "/metrics");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // 42 is written "42" without a decimal point, as FormatMetricValue produces it.
  EXPECT_EQ(res->body, "# HELP test_gauge A test gauge.\n# TYPE test_gauge gauge\ntest_gauge 42\n");

  // Rendered per request, not at start.
  gauge_->Set(0.5);
  // A query string still matches /metrics. The body is compared with a fresh Render, so the new
  // 0.5 must appear.
  res = get("127.0.0.1", server_->Port(), "/metrics?x=1");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, registry_.Render());
}

TEST_F(MetricsServerTest, OtherPathsAreNotFound) {
  // Path matching is exact: a trailing slash, an extra segment, a shorter name and the root all
  // give 404.
  for (const char* path : {"/", "/metric", "/metrics/", "/metrics/x", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    auto res = get("127.0.0.1", server_->Port(), path);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 404);
  }
}

TEST_F(MetricsServerTest, PortInUseIsAnError) {
  const int port = server_->Port();
  // The same busy port is tried through an IPv4 literal, every interface and a host name. Each
  // error text repeats the address as given.
  for (const std::string& address : {fmt::format("127.0.0.1:{}", port), fmt::format(":{}", port),
                                    fmt::format("localhost:{}", port)}) {
    SCOPED_TRACE(address);
    auto second = MetricsServer::Start(address, registry_);
    // If the second Start succeeds, the message reports which port it listens on.
    ASSERT_FALSE(second) << "a second server listens on " << (*second)->Port();
    EXPECT_EQ(second.error().Text(), fmt::format("listen tcp {}: address already in use", address));
  }
  // The first server is unharmed.
  auto res = get("127.0.0.1", port, "/metrics");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
}

TEST(MetricsServer, RefusesMalformedAddresses) {
  MetricsRegistry registry;
  struct Case {
    std::string address;
    std::string error;
  } cases[] = {
      {"2112", "listen tcp: address 2112: missing port in address"},
      {"", "listen tcp: address : missing port in address"},
      {"::1:2113", "listen tcp: address ::1:2113: too many colons in address"},
      {"[::1]", "listen tcp: address [::1]: missing port in address"},
      {"[::1]x:80", "listen tcp: address [::1]x:80: missing port in address"},
      {"[::1]:80:81", "listen tcp: address [::1]:80:81: too many colons in address"},
      {"[::1:2113", "listen tcp: address [::1:2113: missing ']' in address"},
      {"a[b:80", "listen tcp: address a[b:80: unexpected '[' in address"},
      {"a]:80", "listen tcp: address a]:80: unexpected ']' in address"},
      {"127.0.0.1:65536", "listen tcp: address 127.0.0.1:65536: invalid port"},
      {"127.0.0.1:99999999999", "listen tcp: address 127.0.0.1:99999999999: invalid port"},
      {"127.0.0.1:http", "listen tcp: lookup tcp/http: unknown port"},
      {"127.0.0.1:-1", "listen tcp: address 127.0.0.1:-1: invalid port"},
      {"127.0.0.1:21 ", "listen tcp: lookup tcp/21 : unknown port"},
  };
  // Texts follow Go's net.Listen wording. A malformed address names the address itself, while a
  // non-numeric port such as "http" or "21 " is reported as a failed port lookup.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto server = MetricsServer::Start(c.address, registry);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().Text(), c.error);
  }
}

// Starts a server on `address` and fetches "/metrics" from it through `client_host`.
void expectServes(const char* address, const std::string& client_host) {
  SCOPED_TRACE(address);
  MetricsRegistry registry;
  auto server = MetricsServer::Start(address, registry);
  ASSERT_TRUE(server) << server.error().Text();
  auto res = get(client_host, (*server)->Port(), "/metrics");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
}

TEST(MetricsServer, ListensOnEveryInterfaceAndOnHostNames) {
  // An empty port after the colon is accepted, and the chosen port is read back through Port().
  for (const char* address : {":0", "localhost:0", "127.0.0.1:"}) expectServes(address, "127.0.0.1");
}

bool hostHasIpv6Loopback() {
  // Each line of /proc/net/if_inet6 starts with the address as 32 hex digits, so ::1 is 31 zeros
  // followed by 1.
  std::ifstream interfaces("/proc/net/if_inet6");
  std::string line;
  while (std::getline(interfaces, line)) {
    if (line.starts_with("00000000000000000000000000000001")) return true;
  }
  return false;
}

TEST(MetricsServer, ListensOnIpv6) {
  // Like a missing server: a host without ::1 fails the test with the reason, never passes it.
  ASSERT_TRUE(hostHasIpv6Loopback()) << "this host has no IPv6 loopback address ::1";
  // Reaching ":0" through ::1 shows that the every-interface address also listens on IPv6.
  for (const char* address : {"[::1]:0", ":0"}) expectServes(address, "::1");
}

}  // namespace
}  // namespace base
