#include "base/db/dsn.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base::db {
namespace {

using namespace std::chrono_literals;
using P = Dsn::Protocol;

TEST(ParseDsn, ReadsEveryPart) {
  struct Case {
    const char* text;
    const char* user;
    const char* password;
    P protocol;
    const char* host;
    uint16_t port;
    const char* socket;
    const char* database;
  } cases[] = {
      {"tuvo:pw@tcp(db.example:3307)/tessard", "tuvo", "pw", P::kTcp, "db.example", 3307, "", "tessard"},
      {"tuvo:pw@tcp(db.example)/tessard", "tuvo", "pw", P::kTcp, "db.example", 3306, "", "tessard"},
      {"tuvo:pw@tcp()/tessard", "tuvo", "pw", P::kTcp, "127.0.0.1", 3306, "", "tessard"},
      {"tuvo:pw@/tessard", "tuvo", "pw", P::kTcp, "127.0.0.1", 3306, "", "tessard"},
      {"tuvo:pw@tcp([::1]:3310)/x", "tuvo", "pw", P::kTcp, "::1", 3310, "", "x"},
      {"tuvo:pw@unix(/var/lib/mysql/mysql.sock)/tessard", "tuvo", "pw", P::kUnix, "127.0.0.1",
       3306, "/var/lib/mysql/mysql.sock", "tessard"},
      {"tuvo@tcp(h:1)/d", "tuvo", "", P::kTcp, "h", 1, "", "d"},
      {"tuvo:@tcp(h:1)/d", "tuvo", "", P::kTcp, "h", 1, "", "d"},
      {"tcp(h:1)/d", "", "", P::kTcp, "h", 1, "", "d"},
      {"u:p@tcp(h:1)/", "u", "p", P::kTcp, "h", 1, "", ""},
      // The password may hold "@", ":", "/" and blanks.
      {"u:a@b:c/d e@tcp(h:1)/db?x=1", "u", "a@b:c/d e", P::kTcp, "h", 1, "", "db"},
      {"u::@:@tcp(h:1)/db", "u", ":@:", P::kTcp, "h", 1, "", "db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto dsn = ParseDsn(c.text);
    ASSERT_TRUE(dsn) << dsn.error().Text();
    EXPECT_EQ(dsn->user, c.user);
    EXPECT_EQ(dsn->password, c.password);
    EXPECT_EQ(dsn->protocol, c.protocol);
    EXPECT_EQ(dsn->host, c.host);
    EXPECT_EQ(dsn->port, c.port);
    EXPECT_EQ(dsn->socket, c.socket);
    EXPECT_EQ(dsn->database, c.database);
  }
}

TEST(ParseDsn, ReadsParameters) {
  auto dsn = ParseDsn(
      "u:p@tcp(h:1)/d?&charset=utf8mb4,utf8&parseTime=True&loc=Africa%2FJohannesburg"
      "&timeout=2s&readTimeout=1m&writeTimeout=1500ms&&unknown=whatever&flag");
  ASSERT_TRUE(dsn) << dsn.error().Text();
  EXPECT_EQ(dsn->charset, "utf8mb4");
  EXPECT_TRUE(dsn->parse_time);
  EXPECT_EQ(dsn->loc.Name(), "Africa/Johannesburg");
  EXPECT_EQ(dsn->timeout, 2s);
  EXPECT_EQ(dsn->read_timeout, 1min);
  EXPECT_EQ(dsn->write_timeout, 1500ms);
  EXPECT_EQ(dsn->ignored, std::vector<std::string>{"unknown"});  // "flag" has no value

  // The completed form the programs write, and the defaults without parameters.
  auto completed = ParseDsn("u:p@tcp(h:1)/d?&charset=utf8&parseTime=True&loc=Local");
  ASSERT_TRUE(completed) << completed.error().Text();
  EXPECT_EQ(completed->charset, "utf8");
  EXPECT_EQ(completed->loc.Name(), "Local");

  auto plain = ParseDsn("u:p@tcp(h:1)/d?timeout=0s");
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(plain->charset, "utf8mb4");
  EXPECT_EQ(plain->loc.Name(), "UTC");
  EXPECT_FALSE(plain->parse_time);
  EXPECT_EQ(plain->timeout, 10s);  // zero keeps the default: never "wait for ever"
  EXPECT_EQ(plain->read_timeout, 30s);
  EXPECT_EQ(plain->write_timeout, 30s);
}

TEST(ParseDsn, FormErrorsNameTheFaultAndNeverTheString) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"u:Secr3t@tcp(h:1)", "invalid connection string: missing the slash before the database name"},
      {"u:Secr3t@127.0.0.1:3306/d", "invalid connection string: unknown protocol (use tcp or unix)"},
      {"u:Secr3t@(h:1)/d", "invalid connection string: missing the protocol"},
      {"u:Secr3t@tcp(h:1/d", "invalid connection string: the address must be closed by \")\" before the slash"},
      {"u:Secr3t@tcp(h:99999)/d", "invalid connection string: the port is not a number from 1 to 65535"},
      {"u:Secr3t@tcp(h:x)/d", "invalid connection string: the port is not a number from 1 to 65535"},
      {"u:Secr3t@tcp(:1)/d", "invalid connection string: empty host"},
      {"u:Secr3t@tcp(h:1)/d?timeout=5", "invalid connection string: timeout is not a duration such as 30s"},
      {"u:Secr3t@tcp(h:1)/d?parseTime=yes", "invalid connection string: parseTime is not a boolean"},
      {"u:Secr3t@tcp(h:1)/d?loc=Nowhere%2FTown", "invalid connection string: loc: unknown time zone Nowhere/Town"},
      {"u:Secr3t@tcp(h:1)/d?charset=utf8;drop", "invalid connection string: charset is not a character set name"},
      {"u:Secr3t@tcp(h:1)/d?x=%zz", "invalid connection string: bad %-escape in parameter x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto dsn = ParseDsn(c.text);
    ASSERT_FALSE(dsn);
    EXPECT_EQ(dsn.error().Text(), c.error);
    EXPECT_EQ(dsn.error().Text().find("Secr3t"), std::string::npos);
  }
}

TEST(RedactDsn, RemovesThePasswordOnly) {
  struct Case {
    const char* text;
    const char* redacted;
  } cases[] = {
      {"tuvo:pw@tcp(h:3306)/tessard?&charset=utf8", "tuvo@tcp(h:3306)/tessard?&charset=utf8"},
      {"u:a@b:c/d e@unix(/s.sock)/db", "u@unix(/s.sock)/db"},
      {"u@tcp(h)/d", "u@tcp(h)/d"},
      {"tcp(h)/d", "tcp(h)/d"},
      {"u:pw@tcp(h)", "u@tcp(h)"},                          // no slash: still found
      {"u:pw", "(invalid connection string)"},              // nothing to go by
      {"u:pw@tcp(h)/d?x=a@b", "u@tcp(h)/d?x=a@b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RedactDsn(c.text), c.redacted);
  }
}

}  // namespace
}  // namespace base::db
