/*
 * Exercises vellord's configuration against real files written into a temporary folder: every
 * key's default and file value, integer notations, which file names are read, the all-or-nothing
 * fallback for faulty or unreadable files, that the process environment is ignored, and that the
 * getters answer from memory. Each InitConfig call replaces the process-wide settings, and
 * TearDown loads an empty path so no later test inherits a test's keys.
 */
#include "vellord/config/config.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace vellord::config {
namespace {

// The configuration with no file, spelled out literally so that a change to any built-in default
// in config.cc makes these tests fail.
const Configuration kDefaults{
    .RabbitMqUrl = "amqp://quarn@localhost:5672/",
    .QuarnDatabaseUrl = "tuvo@tcp(127.0.0.1:3306)/plimb",
    .QuarnDatabaseMax = 2,
    .QuarnServiceIdle = 2,
    .QuarnServiceUrl = "http://127.0.0.1:8080",
    .QuarnServiceUsername = "quarn_iotd",
    .QuarnServicePassword = "",
    .AssetToAssetTimeout = 60,
    .LockAlarmDelayTimeout = 300,
};

class Config : public ::testing::Test {
 protected:
  void TearDown() override { (void)InitConfig(""); }

  // Writes `text` to the file `name` in the test's folder; gives its path.
  std::string file(const std::string& name, const std::string& text) {
    // A file of the same name is overwritten, which lets the integer cases reuse int.env for every
    // value.
    const std::string path = folder_.Path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  test_support::TempFolder folder_{"vellord-config"};
};

TEST_F(Config, EveryKeyWithItsDefaultAndFromTheFile) {
  EXPECT_EQ(InitConfig(""), kDefaults);
  const Configuration read = InitConfig(file(
      "vellord.env",
      "RABBITMQ_URL=amqp://quarn:pw@broker:5672/\n"
      "QUARN_DATABASE_URL=tuvo:pw@tcp(db:3306)/plimb\n"
      "QUARN_DATABASE_MAX=8\n"
      "QUARNSERVICE_IDLE=4\n"
      "QUARNSERVICE_URL=https://platform\n"
      "QUARNSERVICE_USERNAME=iot\n"
      "QUARNSERVICE_PASSWORD=0123456789abcdef0123456789abcdef\n"
      "ASSET_TO_ASSET_TIMEOUT=90\n"
      "LOCK_ALARM_DELAY_TIMEOUT=30\n"));
  EXPECT_EQ(read, (Configuration{
                      .RabbitMqUrl = "amqp://quarn:pw@broker:5672/",
                      .QuarnDatabaseUrl = "tuvo:pw@tcp(db:3306)/plimb",
                      .QuarnDatabaseMax = 8,
                      .QuarnServiceIdle = 4,
                      .QuarnServiceUrl = "https://platform",
                      .QuarnServiceUsername = "iot",
                      .QuarnServicePassword = "0123456789abcdef0123456789abcdef",
                      .AssetToAssetTimeout = 90,
                      .LockAlarmDelayTimeout = 30,
                  }));
}

TEST_F(Config, IntegerSettingsInTheNotationWithBasePrefixes) {
  struct Case {
    const char* value;
    int64_t want;
  } cases[] = {
      {"0x10", 16}, {"0X10", 16}, {"0o17", 15}, {"017", 15}, {"0b101", 5}, {"-3", -3},
      {"+7", 7}, {"1_000", 1000}, {"0x_1f", 31}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      // Not a number: 0, not the default.
      {"ten", 0}, {"08", 0}, {"9223372036854775808", 0}, {"1__0", 0}, {"_1", 0}, {"1_", 0},
      {"1.5", 0}, {"0x", 0}, {"3x", 0}, {"0x1g", 0},
      // Blanks around the value belong to the file's syntax, not the number's.
      {" 12 ", 12},
      // Absent or empty: the default.
      {"", 2}, {"''", 2},
  };
  // The default for QUARN_DATABASE_MAX is 2, which the empty cases expect; '08' reads 0 because a
  // leading 0 means octal and 8 is no octal digit, and '9223372036854775808', one past INT64_MAX,
  // overflows to 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(InitConfig(file("int.env", std::string("QUARN_DATABASE_MAX=") + c.value + "\n"))
                  .QuarnDatabaseMax,
              c.want);
  }
}

// All case files are written while the array is initialized, before the loop reads any; each name
// appears once, so no case's file overwrites another's.
TEST_F(Config, FileRules) {
  const std::string good = "QUARNSERVICE_URL=http://from-file\n";
  struct Case {
    const char* name;
    std::string path;
    const char* url;  // QUARNSERVICE_URL read
  } cases[] = {
      {"missing file", folder_.Path() + "/missing.env", "http://127.0.0.1:8080"},
      {"no path", "", "http://127.0.0.1:8080"},
      {".env", file("vellord.env", good), "http://from-file"},
      {"file named .env", file(".env", good), "http://from-file"},
      {".dotenv", file("vellord.dotenv", good), "http://from-file"},
      {"name without an extension", file("vellord", good), "http://127.0.0.1:8080"},
      {".json", file("vellord.json", good), "http://127.0.0.1:8080"},
      {"other extension after .env", file("vellord.env.bak", good), "http://127.0.0.1:8080"},
      {"extension in upper case", file("vellord.ENV", good), "http://127.0.0.1:8080"},
      {"lower-case key", file("lower.env", "quarnservice_url=http://lower\n"), "http://lower"},
      {"mixed-case key", file("mixed.env", "QuarnService_Url=http://mixed\n"), "http://mixed"},
      {"last of repeated keys",
       file("repeat.env", "QUARNSERVICE_URL=http://first\nquarnservice_url=http://last\n"),
       "http://last"},
      {"empty value", file("empty.env", "QUARNSERVICE_URL=\n"), "http://127.0.0.1:8080"},
      {"a syntax error gives every default",
       file("broken.env", good + "QUARNSERVICE_USERNAME=\"unclosed\n"), "http://127.0.0.1:8080"},
      {"a line without '='", file("noeq.env", good + "just words\n"), "http://127.0.0.1:8080"},
      {"comments and blank lines", file("notes.env", "# notes\n\n" + good), "http://from-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InitConfig(c.path).QuarnServiceUrl, c.url);
  }

  // The extension is the file name's, not a folder's.
  std::filesystem::create_directory(folder_.Path() + "/conf.env");
  // The folder's name ends in .env, but the file inside it has no extension, so nothing is read.
  EXPECT_EQ(InitConfig(file("conf.env/vellord", good)).QuarnServiceUrl, "http://127.0.0.1:8080");

  // A faulty file falls back as a whole: no key of it is kept.
  const Configuration broken =
      InitConfig(file("broken.env", "QUARN_DATABASE_MAX=9\nBAD KEY=1\nQUARNSERVICE_IDLE=7\n"));
  // The key with a blank makes the whole file faulty: neither 9 nor 7 from the good lines around
  // it survives, and the defaults 2 and 2 are kept.
  EXPECT_EQ(broken, kDefaults);
}

TEST_F(Config, UnreadableFilesGiveTheDefaults) {
  const std::string folder = folder_.Path() + "/folder.env";
  std::filesystem::create_directory(folder);
  // A folder named like a dotenv file passes the name check but cannot be read as a file, so every
  // key keeps its default.
  EXPECT_EQ(InitConfig(folder), kDefaults);

  const std::string locked = file("locked.env", "QUARN_DATABASE_MAX=9\n");
  // With every permission removed, the expected value is chosen at run time by asking access()
  // whether this user can still read the file.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // Root may read it anyway; whoever may not gets the defaults.
  EXPECT_EQ(InitConfig(locked).QuarnDatabaseMax, ::access(locked.c_str(), R_OK) == 0 ? 9 : 2);
}

TEST_F(Config, TheProcessEnvironmentIsNeverRead) {
  ::setenv("QUARNSERVICE_URL", "http://from-environment", 1);
  ::setenv("QUARN_DATABASE_MAX", "5", 1);
  ::setenv("DEFAULT_SCRIPT_DIR", "/from/environment", 1);
  // The file exists but holds none of the keys set in the environment, so the environment would be
  // the only source; the result still equals the defaults.
  const Configuration onlyInEnvironment = InitConfig(file("none.env", "OTHER=1\n"));
  // The file's 3 is taken over the environment's 5, and QUARNSERVICE_URL, set only in the
  // environment, stays at its default.
  const Configuration inBoth = InitConfig(file("both.env", "QUARN_DATABASE_MAX=3\n"));
  // Read before unsetenv, while the environment still holds the variable, so the check below shows
  // it was ignored.
  const std::string scriptDir = GetEnvironment("DEFAULT_SCRIPT_DIR", kDefaultScriptDir);
  ::unsetenv("QUARNSERVICE_URL");
  ::unsetenv("QUARN_DATABASE_MAX");
  ::unsetenv("DEFAULT_SCRIPT_DIR");
  EXPECT_EQ(onlyInEnvironment, kDefaults);
  EXPECT_EQ(inBoth.QuarnDatabaseMax, 3);
  EXPECT_EQ(inBoth.QuarnServiceUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(scriptDir, "/etc/quarn/vellord/templates");
}

TEST_F(Config, GettersReadTheSettingsInMemory) {
  // The lower-case key matches the upper-case name asked for below, 0x20 reads 32, and EMPTY has
  // an empty value.
  const std::string path = file("live.env",
                                "default_script_dir=/srv/scripts\nEXTRA_INT=0x20\nEMPTY=\n");
  (void)InitConfig(path);
  std::filesystem::remove(path);  // read once: the file is not needed afterwards
  EXPECT_EQ(GetEnvironment("DEFAULT_SCRIPT_DIR", kDefaultScriptDir), "/srv/scripts");
  EXPECT_EQ(GetEnvironmentInt("EXTRA_INT", 1), 32);
  // An empty value counts as absent for both getters, giving the fallbacks 'fallback' and 7.
  EXPECT_EQ(GetEnvironment("EMPTY", "fallback"), "fallback");
  EXPECT_EQ(GetEnvironmentInt("EMPTY", 7), 7);
  EXPECT_EQ(GetEnvironment("MISSING", "fallback"), "fallback");
  EXPECT_EQ(GetEnvironmentInt("MISSING", -1), -1);

  (void)InitConfig("");
  EXPECT_EQ(GetEnvironment("DEFAULT_SCRIPT_DIR", kDefaultScriptDir),
            "/etc/quarn/vellord/templates");
}

}  // namespace
}  // namespace vellord::config
