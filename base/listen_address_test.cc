/*
 * Checks how a listen address text is split into host and port, how a host becomes the list of
 * addresses to bind, how binding a server reports a port already taken, and how errno values
 * become messages. Each table case runs under SCOPED_TRACE so that a failure names its input.
 * Error cases compare the whole error text, so any change of wording in ParseListenAddress,
 * ListenHosts or BindServer must be matched here.
 */
#include "base/listen_address.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

namespace base {
namespace {

// The accepted forms are an empty host (":10080"), a bracketed IPv6 literal whose brackets are
// dropped, an empty port read as 0, and 65535 as the top of the port range.
TEST(ParseListenAddress, TakesTheFormsOperatorsWrite) {
  struct Case {
    const char* text;
    ListenAddress want;
  } cases[] = {
      {":10080", {"", 10080}},
      {"127.0.0.1:80", {"127.0.0.1", 80}},
      {"[::1]:2113", {"::1", 2113}},
      {"[::]:0", {"::", 0}},
      {"localhost:", {"localhost", 0}},
      {"host.example:65535", {"host.example", 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseListenAddress(c.text);
    // ASSERT stops the case before *got is read from a failed result.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// One past 65535 is an invalid port, while a port that is not a number, such as "http", is
// reported as a failed lookup rather than turned into a number.
TEST(ParseListenAddress, ComplainsAsGoDoes) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"10080", "listen tcp: address 10080: missing port in address"},
      {"::1:80", "listen tcp: address ::1:80: too many colons in address"},
      {"[::1]x:80", "listen tcp: address [::1]x:80: missing port in address"},
      {"a]:80", "listen tcp: address a]:80: unexpected ']' in address"},
      {"h:65536", "listen tcp: address h:65536: invalid port"},
      {"h:http", "listen tcp: lookup tcp/http: unknown port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseListenAddress(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// Only the last entry and the two-entry case are pinned down, so the case passes on hosts with and
// without IPv6.
TEST(ListenHosts, EveryInterfaceTriesIpv6FirstAndANameResolvesToOneAddress) {
  auto all = ListenHosts({"", 80});
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_FALSE(all->empty());
  EXPECT_EQ(all->back(), "0.0.0.0");
  if (all->size() == 2) {
    EXPECT_EQ(all->front(), "::");
  }

  auto local = ListenHosts({"localhost", 80});
  ASSERT_TRUE(local) << local.error().Text();
  EXPECT_EQ(*local, std::vector<std::string>{"127.0.0.1"});

  // A ".invalid" name never resolves; only the prefix is compared because the resolver's own text
  // follows it.
  auto unknown = ListenHosts({"no-such-host.invalid", 80});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Text().starts_with("listen tcp: lookup no-such-host.invalid: "));
}

TEST(BindServer, APortInUseIsRefusedEvenToASecondServerOfOurs) {
  httplib::Server first;
  // Port 0 lets the system pick a free port, which BindServer returns.
  auto port = BindServer(first, "127.0.0.1:0");
  ASSERT_TRUE(port) << port.error().Text();
  ASSERT_GT(*port, 0);

  // Without SO_REUSEPORT the second bind fails instead of sharing the port.
  for (const std::string& address :
       {fmt::format("127.0.0.1:{}", *port), fmt::format(":{}", *port)}) {
    SCOPED_TRACE(address);
    httplib::Server second;
    auto again = BindServer(second, address);
    ASSERT_FALSE(again);
    // The error quotes the address as given, so ":<port>" appears with its empty host.
    EXPECT_EQ(again.error().Text(), fmt::format("listen tcp {}: address already in use", address));
  }

  httplib::Server malformed;
  auto bad = BindServer(malformed, "10080");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "listen tcp: address 10080: missing port in address");
}

TEST(ErrnoText, IsTheLowerCasedSystemText) {
  EXPECT_EQ(ErrnoText(EADDRINUSE), "address already in use");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  // Zero is no error number, so a fixed fallback text is expected.
  EXPECT_EQ(ErrnoText(0), "cannot listen");
}

}  // namespace
}  // namespace base
