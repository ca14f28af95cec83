// tessard run whole, as an operator runs it: the command line, a database that cannot be
// reached, and the choice of the road.

#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/tessard/tessard_daemon.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/loopback.h"
#include "tests/support/mysql_database.h"

namespace tessard_tests {
namespace {

constexpr std::string_view kVersionAnswer = "Quarn NB-IoT\nVersion: 0.8.5\n";

// A listener that plays a database server nobody may call: Touched() tells whether anyone
// connected.
class Tripwire {
 public:
  Tripwire() {
    auto listener = test_support::ListenOnLoopback();
    EXPECT_TRUE(listener) << listener.error().Text();
    if (listener) listener_ = *listener;
  }
  ~Tripwire() {
    if (listener_.fd >= 0) ::close(listener_.fd);
  }
  [[nodiscard]] int Port() const { return listener_.port; }
  [[nodiscard]] bool Touched() const {
    pollfd p{.fd = listener_.fd, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  test_support::LoopbackListener listener_;
};

// Whole-program runs need nothing but the binary, except where a case says MySql.
class TessardStartup : public testing::Test {};

TEST_F(TessardStartup, VersionReadsNothingAndOpensNothing) {
  Tripwire database;
  const std::string port = std::to_string(database.Port());
  const std::string url = "u:p@tcp(127.0.0.1:" + port + ")/tessard";
  const std::vector<std::vector<std::string>> cases = {
      {"-version"},
      {"-version", "-migrate", "-host", "127.0.0.1", "-port", port},
      {"-version", "-env", "/no/such/folder/.env"},
      {"-migrate", "-version", "-mode", "mqtt"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    TessardDaemon d;
    d.WriteEnv({{"TESSARD_DATABASE_URL", url}, {"APP_KEEP_LAST_MESSAGES", "62d"}});
    EXPECT_EQ(d.Run(args, {{"APP_KEEP_LAST_MESSAGES", "62d"}}), 0);
    EXPECT_EQ(d.Stdout(), kVersionAnswer);
    EXPECT_EQ(d.Stderr(), "");  // no setting read, so no "Could not parse 62d"
  }
  EXPECT_FALSE(database.Touched());
}

TEST_F(TessardStartup, BadFlagsEndWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-nosuchflag"}, 2},
      {{"-port", "abc"}, 2},
      {{"-h"}, 0},
      {{"-help"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TessardDaemon d;
    EXPECT_EQ(d.Run(c.args), c.status);
    EXPECT_NE(d.Stderr().find("Usage of tessard:"), std::string::npos) << d.Stderr();
    EXPECT_NE(d.Stderr().find("Datbase port"), std::string::npos);
    EXPECT_EQ(d.Stdout(), "");
  }
}

TEST_F(TessardStartup, DatabaseThatCannotBeOpenedEndsTheStartWithStatusTwo) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"nobody listens", {{"TESSARD_DATABASE_URL", "x:y@tcp(127.0.0.1:1)/tessard"}}},
      {"does not parse", {{"TESSARD_DATABASE_URL", "x:secret-pw@tcp(127.0.0.1:1)tessard"}}},
      {"another engine",
       {{"TESSARD_DATABASE_ENGINE", "sqlite"}, {"TESSARD_DATABASE_URL", "x:y@tcp(127.0.0.1:1)/t"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TessardDaemon d;
    EXPECT_EQ(d.Run({"-mode", "worker", "-env", ""}, c.env), 2);
    EXPECT_EQ(d.Stderr(), "failed to connect database\n");
    EXPECT_EQ(d.Stdout(), "");
  }
}

TEST_F(TessardStartup, ModeIsChosenByItsExactNameOnMySql) {
  auto database = test_support::MySqlDatabase::Create();
  ASSERT_TRUE(database) << database.error().Text();
  // Every one of these is the worker road: it fetches from the job server, and SIGTERM ends
  // it with status 0.
  for (const std::string mode : {"MQTT", "worker", ""}) {
    SCOPED_TRACE(mode);
    test_support::FaktoryStandin faktory;
    ASSERT_TRUE(faktory.start());
    TessardDaemon d;
    d.WriteEnv({{"TESSARD_DATABASE_URL", DatabaseUrl(database->Server(), database->Name())},
                {"FAKTORY_URL", faktory.url()},
                {"APP_DEBUG_FORMAT", "json"}});
    ASSERT_TRUE(d.Start({"-mode", mode}));
    EXPECT_TRUE(d.Await([&] { return !faktory.commands("FETCH").empty(); })) << d.Stderr();
    EXPECT_EQ(d.Stop(), 0) << d.Stderr();
    const std::string& password = database->Server().password;
    if (!password.empty()) {
      EXPECT_EQ(d.Stderr().find(password), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tessard_tests
