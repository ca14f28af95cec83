#include "base/dotenv.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Dotenv, ReadsLineForms) {
  struct Case {
    const char* line;
    const char* key;
    std::optional<std::string> want;  // nullopt: the line is skipped
  } cases[] = {
      {"KEY=value", "KEY", "value"},
      {"  KEY  =  spaced value  ", "KEY", "spaced value"},
      {"export KEY=v", "KEY", "v"},
      {"export\tKEY = v", "KEY", "v"},
      {"export=1", "export", "1"},
      {"KEY=", "KEY", ""},
      {"KEY=a=b", "KEY", "a=b"},
      {"KEY=value # note", "KEY", "value"},
      {"KEY=value\t# note", "KEY", "value"},
      {"KEY= # only a note", "KEY", ""},
      {"KEY=a#b", "KEY", "a#b"},
      {"KEY=#a", "KEY", "#a"},
      {"KEY='lit \\n #x'", "KEY", "lit \\n #x"},
      {"KEY='v' # note", "KEY", "v"},
      {"KEY=\"a\\nb\\tc\\\"d\\\\e\\$f\"", "KEY", "a\nb\tc\"d\\e$f"},
      {"KEY=\"keep \\q as is\"", "KEY", "keep \\q as is"},
      {"KEY=\"  padded # not a note \"", "KEY", "  padded # not a note "},
      {"KEY=\"v\"#note", "KEY", "v"},
      {"KEY=value\r", "KEY", "value"},
      {"TICKETD_DATABASE_URL=tuvo:pw@tcp(127.0.0.1:3306)/quarn_ticketd?x=1", "TICKETD_DATABASE_URL",
       "tuvo:pw@tcp(127.0.0.1:3306)/quarn_ticketd?x=1"},
      {"# KEY=commented", "KEY", std::nullopt},
      {"KEY", "KEY", std::nullopt},
      {"KEY: value", "KEY", std::nullopt},
      {"=value", "", std::nullopt},
      {"BAD KEY=v", "BAD KEY", std::nullopt},
      {"KEY=\"unclosed", "KEY", std::nullopt},
      {"KEY='unclosed", "KEY", std::nullopt},
      {"KEY=\"a\" trailing", "KEY", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Dotenv env = Dotenv::Parse(c.line);
    EXPECT_EQ(env.Get(c.key), c.want);
    EXPECT_EQ(env.size(), c.want ? 1u : 0u);
  }
}

TEST(Dotenv, FileWithCommentsBadLinesAndDuplicates) {
  const Dotenv env = Dotenv::Parse(
      "\xEF\xBB\xBF# settings\r\n"
      "\r\n"
      "MQTT_PORT=0x2a43\r\n"
      "garbage line without equals\n"
      "Mqtt_Broker=first\n"
      "MQTT_BROKER=second\n"
      "MQTT_PORT=1883\n"
      "LAST=no newline");
  EXPECT_EQ(env.Get("MQTT_PORT"), "1883");  // the last line wins
  EXPECT_EQ(env.Get("LAST"), "no newline");
  EXPECT_EQ(env.Get("mqtt_port"), std::nullopt);
  EXPECT_EQ(env.GetFold("mqtt_port"), "1883");
  EXPECT_EQ(env.Get("Mqtt_Broker"), "first");
  EXPECT_EQ(env.GetFold("MQTT_BROKER"), "second");  // the last of the case variants
  EXPECT_EQ(env.GetFold("mqtt_broker"), "second");
  EXPECT_EQ(env.GetFold("MISSING"), std::nullopt);
  EXPECT_EQ(env.size(), 4u);
}

TEST(Dotenv, ReadsAFileAndTakesAMissingOneAsEmpty) {
  const auto dir = std::filesystem::path(::testing::TempDir());
  const auto path = dir / "dotenv_test.env";
  {
    std::ofstream out(path);
    out << "APP_LISTEN=:10080\nexport QUARN_PASSWORD='x y'\n";
  }
  const Dotenv env = Dotenv::Read(path.string());
  EXPECT_EQ(env.Get("APP_LISTEN"), ":10080");
  EXPECT_EQ(env.GetFold("quarn_password"), "x y");
  std::filesystem::remove(path);

  EXPECT_EQ(Dotenv::Read(path.string()).size(), 0u);
  EXPECT_EQ(Dotenv::Read("").size(), 0u);
  EXPECT_EQ(Dotenv::Read(dir.string()).size(), 0u);  // a directory is unreadable
}

TEST(Dotenv, StrictReadingRefusesTheFirstLineThatDoesNotRead) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  } cases[] = {
      {"# settings\n\n  \t\nA=1\r\nexport B='2'\n", ""},
      {"", ""},
      {"A=1\ngarbage without equals\nB=2", "line 2: invalid setting"},
      {"A=\"unclosed", "line 1: invalid setting"},
      {"A=1\n\nBAD KEY=secret", "line 3: invalid setting"},
      {"A='x' trailing", "line 1: invalid setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto env = Dotenv::ParseStrict(c.text);
    if (*c.error == 0) {
      EXPECT_TRUE(env) << env.error().Text();
    } else {
      ASSERT_FALSE(env);
      EXPECT_EQ(env.error().Text(), c.error);  // the number, never the line's text
    }
  }
  auto good = Dotenv::ParseStrict("A=1\na=2\nB=x");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->GetFold("A"), "2");
  EXPECT_EQ(good->Get("B"), "x");
}

TEST(Dotenv, StrictReadingOfFiles) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "dotenv_strict_test";
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, const char* text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };

  auto good = Dotenv::ReadStrict(write("good.env", "A=1\n"));
  ASSERT_TRUE(good) << good.error().Text();
  EXPECT_EQ(good->Get("A"), "1");

  const std::string bad = write("bad.env", "A=1\nPASSWORD=\"secret\n");
  auto faulty = Dotenv::ReadStrict(bad);
  ASSERT_FALSE(faulty);
  EXPECT_EQ(faulty.error().Text(), bad + ": line 2: invalid setting");

  const std::string missing = (dir / "missing.env").string();
  auto none = Dotenv::ReadStrict(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "open " + missing + ": No such file or directory");

  auto directory = Dotenv::ReadStrict(dir.string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().Text(), "read " + dir.string() + ": Is a directory");

  // Without read permission: an error wherever the process may not read it (root may).
  const std::string locked = write("locked.env", "A=1\n");
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  EXPECT_EQ(Dotenv::ReadStrict(locked).has_value(), ::access(locked.c_str(), R_OK) == 0);

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace base
