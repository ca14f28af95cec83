/*
 * Table-driven checks of ParseAddress, Address::HostPort and AddressFromEnvironment. Good URLs are
 * compared as whole Address values through the defaulted ==, so every field counts. Bad URLs are
 * compared by their exact error text, and each text is also searched for the password. The
 * environment test sets and unsets FAKTORY_URL for the whole process, then restores it to unset.
 */
#include "faktory/address.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace faktory {
namespace {

// The password comes before the user name here, unlike in Address itself; the designated
// initializers below must still follow the field order.
Address addr(std::string host, int port, bool tls = false, std::string password = "",
             std::string username = "") {
  return Address{.host = std::move(host),
                 .port = port,
                 .tls = tls,
                 .username = std::move(username),
                 .password = std::move(password)};
}

TEST(ParseAddress, GoodForms) {
  struct Case {
    const char* url;
    Address want;
  } cases[] = {
      {"tcp://localhost:7419", addr("localhost", 7419)},
      {"tcp://jobs.example", addr("jobs.example", 7419)},
      {"tcp+tls://jobs.example:9000", addr("jobs.example", 9000, true)},
      {"tcp://:s3cret@jobs.example:7419", addr("jobs.example", 7419, false, "s3cret")},
      {"tcp://:p%40ss@[::1]", addr("::1", 7419, false, "p@ss")},
      {"tcp://[::1]:7500", addr("::1", 7500)},
      {"tcp://ops:pw@10.0.0.5:7419/ignored?x=1#y", addr("10.0.0.5", 7419, false, "pw", "ops")},
      {"tcp://a:b:c@h", addr("h", 7419, false, "b:c", "a")},
  };
  for (const auto& c : cases) {
    // Adds the URL to any failure message, so the failing row of the table can be identified.
    SCOPED_TRACE(c.url);
    auto got = ParseAddress(c.url);
    // ASSERT ends this case before a failed result is dereferenced, and prints the parser's error
    // text.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseAddress, BadFormsNameTheProblemButNeverThePassword) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"http://:hunter2@h:7419",
       "invalid Faktory URL: unsupported scheme \"http\" (use tcp or tcp+tls)"},
      {"tcp6://:hunter2@h",
       "invalid Faktory URL: unsupported scheme \"tcp6\" (use tcp or tcp+tls)"},
      {"localhost:7419", "invalid Faktory URL: missing scheme (tcp:// or tcp+tls://)"},
      {"tcp://:hunter2@:7419", "invalid Faktory URL: missing host"},
      {"tcp://", "invalid Faktory URL: missing host"},
      {"tcp://:hunter2@h:0", "invalid Faktory URL: port \"0\" out of range 1-65535"},
      {"tcp://:hunter2@h:70000", "invalid Faktory URL: port \"70000\" out of range 1-65535"},
      {"tcp://:hunter2@h:", "invalid Faktory URL: empty port"},
      {"tcp://h:7a", "invalid Faktory URL: bad port \"7a\""},
      {"tcp://::1:7419", "invalid Faktory URL: IPv6 host must be in brackets"},
      {"tcp://[::1", "invalid Faktory URL: missing ']' after IPv6 host"},
      {"tcp://[::1]x", "invalid Faktory URL: unexpected text after IPv6 host"},
      {"tcp://:hunter2%4@h", "invalid Faktory URL: bad percent escape in password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = ParseAddress(c.url);
    // Every row must fail; a URL that parses ends the test here.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
    // Each bad URL that has a password uses the same one, so this single search covers every row.
    // Rows with no password pass it trivially.
    EXPECT_EQ(got.error().Text().find("hunter2"), std::string::npos);
  }
}

TEST(Address, HostPortBracketsIPv6) {
  EXPECT_EQ(addr("::1", 7419).HostPort(), "[::1]:7419");
  // The password and tls flag have no effect on HostPort, which shows only the host and the port.
  EXPECT_EQ(addr("h", 1, false, "x").HostPort(), "h:1");
}

TEST(AddressFromEnvironment, DefaultsWhenUnsetOrEmpty) {
  ::unsetenv("FAKTORY_URL");
  auto unset = AddressFromEnvironment();
  ASSERT_TRUE(unset);
  EXPECT_EQ(*unset, addr("localhost", 7419));
  ::setenv("FAKTORY_URL", "", 1);
  auto empty = AddressFromEnvironment();
  ASSERT_TRUE(empty);
  // An empty variable must give the same result as an unset one: both fall back to kDefaultUrl.
  EXPECT_EQ(*empty, *unset);
  ::setenv("FAKTORY_URL", "tcp+tls://:pw@jobs:7000", 1);
  auto set = AddressFromEnvironment();
  ::unsetenv("FAKTORY_URL");
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, addr("jobs", 7000, true, "pw"));
}

}  // namespace
}  // namespace faktory
