#include "base/flags.h"

#include <sstream>

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// One flag of each kind, a secret, a multi-line help and a one-letter boolean.
struct Values {
  std::string env, mode, password, filter;
  int64_t port = -1;
  bool v = false, migrate = false, keep = false;
  Duration period{};
};

class Flags : public ::testing::Test {
 protected:
  Flags() {
    flags.AddText("env", &values.env, ".env", "Environment configuration file");
    flags.AddText("mode", &values.mode, "telnet", "Method\n\ntelnet\t- Connect directly");
    flags.AddText("password", &values.password, "hunter2", "Database password").Secret();
    flags.AddText("test-filter", &values.filter, "", "Filter ie, a=b");
    flags.AddInt("port", &values.port, 3306, "Datbase port");
    flags.AddBool("v", &values.v, false, "Verbose");
    flags.AddBool("migrate", &values.migrate, false, "Migrate the database");
    flags.AddBool("keep", &values.keep, true, "Keep going");
    flags.AddDuration("check-period", &values.period, 30s, "Interval to check");
  }

  Values values;
  FlagSet flags{"prog"};
};

constexpr const char* kUsage =
    "Usage of prog:\n"
    "  -check-period duration\n"
    "    \tInterval to check (default 30s)\n"
    "  -env string\n"
    "    \tEnvironment configuration file (default \".env\")\n"
    "  -keep\n"
    "    \tKeep going (default true)\n"
    "  -migrate\n"
    "    \tMigrate the database\n"
    "  -mode string\n"
    "    \tMethod\n"
    "    \t\n"
    "    \ttelnet\t- Connect directly (default \"telnet\")\n"
    "  -password string\n"
    "    \tDatabase password\n"
    "  -port int\n"
    "    \tDatbase port (default 3306)\n"
    "  -test-filter string\n"
    "    \tFilter ie, a=b\n"
    "  -v\tVerbose\n";

TEST_F(Flags, DefaultsAreStoredAtDefinition) {
  EXPECT_EQ(values.env, ".env");
  EXPECT_EQ(values.port, 3306);
  EXPECT_TRUE(values.keep);
  EXPECT_EQ(values.period, 30s);
  EXPECT_EQ(values.filter, "");
}

TEST_F(Flags, UsageInGoLayoutWithoutSecretDefaults) {
  EXPECT_EQ(flags.Usage(), kUsage);
  EXPECT_EQ(flags.Usage().find("hunter2"), std::string::npos);
}

TEST_F(Flags, ReadsBothDashFormsAndBothValueForms) {
  struct Case {
    Args args;
    std::string env = ".env";
    int64_t port = 3306;
    bool v = false;
    Duration period = 30s;
    Args rest = {};
  } cases[] = {
      {.args = {}},
      {.args = {"-env", "x.env"}, .env = "x.env"},
      {.args = {"--env=x.env"}, .env = "x.env"},
      {.args = {"-env="}, .env = ""},
      {.args = {"-env=a=b"}, .env = "a=b"},
      {.args = {"-port=0x10"}, .port = 16},
      {.args = {"--port", "010"}, .port = 8},
      {.args = {"-port", "-5"}, .port = -5},  // a value may begin with a dash
      {.args = {"-port=1", "-port=2"}, .port = 2},
      {.args = {"-v"}, .v = true},
      {.args = {"--v=true", "-v=false"}, .v = false},
      {.args = {"-v", "false"}, .v = true, .rest = {"false"}},  // a boolean takes no argument
      {.args = {"-check-period", "1m30s"}, .period = 90s},
      {.args = {"-env", "a", "--", "-port", "1"}, .env = "a", .rest = {"-port", "1"}},
      {.args = {"-v", "run", "-port", "1"}, .v = true, .rest = {"run", "-port", "1"}},
      {.args = {"-", "-v"}, .rest = {"-", "-v"}},
      {.args = {"--", "--"}, .rest = {"--"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Values fresh;
    FlagSet set("prog");
    set.AddText("env", &fresh.env, ".env", "");
    set.AddInt("port", &fresh.port, 3306, "");
    set.AddBool("v", &fresh.v, false, "");
    set.AddDuration("check-period", &fresh.period, 30s, "");
    const Status parsed = set.Parse(c.args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_EQ(fresh.env, c.env);
    EXPECT_EQ(fresh.port, c.port);
    EXPECT_EQ(fresh.v, c.v);
    EXPECT_EQ(fresh.period, c.period);
    EXPECT_EQ(set.Args(), c.rest);
  }
}

TEST_F(Flags, RefusesWithGoTexts) {
  struct Case {
    Args args;
    const char* error;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"-check-period=15"}, "invalid value \"15\" for flag -check-period: parse error"},
      {{"-check-period", "62d"}, "invalid value \"62d\" for flag -check-period: parse error"},
      {{"-env", "a", "-port"}, "flag needs an argument: -port"},
      {{"-v=yes"}, "invalid boolean value \"yes\" for -v: parse error"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Status parsed = flags.Parse(c.args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().Text(), c.error);
  }
}

TEST_F(Flags, AnUpperBoundRefusesAValueAbove) {
  int64_t workers = 0;
  flags.AddInt("workers", &workers, 4, "Number of workers").AtMost(256);
  for (const char* fine : {"256", "-3", "0x10"}) {
    SCOPED_TRACE(fine);
    ASSERT_TRUE(flags.Parse({"-workers", fine}).has_value());
  }
  EXPECT_EQ(workers, 16);
  for (const char* above : {"257", "0x101", "99999999999999999999"}) {
    SCOPED_TRACE(above);
    const Status parsed = flags.Parse({std::string("-workers=") + above});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(workers, 16);
  }
  EXPECT_EQ(flags.Parse({"-workers", "257"}).error().Text(),
            "invalid value \"257\" for flag -workers: value above 256");
}

TEST_F(Flags, HideSecretsBlanksOnlyTheSecretValues) {
  struct Case {
    Args args;
    Args want;
  } cases[] = {
      {{"-password", "S5h-pw-!", "-env", "x"}, {"-password", "xxxxxxxx", "-env", "x"}},
      {{"--password=a=b", "-port=1"}, {"--password=xxx", "-port=1"}},
      // A value that looks like the secret flag is a value; a boolean takes no value.
      {{"-mode", "-password", "-migrate", "-password", "pw"},
       {"-mode", "-password", "-migrate", "-password", "xx"}},
      {{"-password", "pw", "rest", "-password", "kept"},
       {"-password", "xx", "rest", "-password", "kept"}},
      {{"--", "-password", "kept"}, {"--", "-password", "kept"}},
      {{"-h", "-password", "pw"}, {"-h", "-password", "xx"}},
      {{"-port", "4", "-password"}, {"-port", "4", "-password"}},
      {{"-password="}, {"-password="}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Args args = {"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    flags.HideSecrets(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(Args(args.begin() + 1, args.end()), c.want);
  }
}

TEST_F(Flags, ReportWritesErrorAndUsageAndGivesExitStatus) {
  std::ostringstream out;
  EXPECT_EQ(flags.ParseOrReport({"-x"}, out), std::optional<int>(2));
  EXPECT_EQ(out.str(), std::string("flag provided but not defined: -x\n") + kUsage);

  for (const char* help : {"-h", "-help", "--help"}) {
    SCOPED_TRACE(help);
    std::ostringstream usage;
    EXPECT_EQ(flags.ParseOrReport({help}, usage), std::optional<int>(0));
    EXPECT_EQ(usage.str(), kUsage);
  }

  std::ostringstream quiet;
  EXPECT_EQ(flags.ParseOrReport({"-v"}, quiet), std::nullopt);
  EXPECT_EQ(quiet.str(), "");
}

TEST_F(Flags, ParseOrExitEndsTheProcessWithGoStatuses) {
  const char* bad[] = {"prog", "-port", "abc"};
  EXPECT_EXIT(flags.ParseOrExit(3, bad), ::testing::ExitedWithCode(2),
              "invalid value \"abc\" for flag -port: parse error\nUsage of prog:");
  const char* help[] = {"prog", "-h"};
  EXPECT_EXIT(flags.ParseOrExit(2, help), ::testing::ExitedWithCode(0), "^Usage of prog:");
}

TEST(FlagSet, DefinedHelpIsAnOrdinaryFlag) {
  bool h = false;
  FlagSet set("prog");
  set.AddBool("h", &h, false, "Human sizes");
  ASSERT_TRUE(set.Parse({"-h"}).has_value());
  EXPECT_TRUE(h);
}

TEST(FlagSet, BadDefinitionsAreReportedByParse) {
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"port", "flag redefined: port"},
      {"-port", "flag \"-port\" begins with -"},
      {"a=b", "flag \"a=b\" contains ="},
      {"", "flag name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t port = 0, again = 7;
    FlagSet set("prog");
    set.AddInt("port", &port, 1, "");
    set.AddInt(c.name, &again, 2, "").Secret();
    EXPECT_EQ(again, 7);  // a refused definition leaves its variable alone
    const Status parsed = set.Parse({});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace base
