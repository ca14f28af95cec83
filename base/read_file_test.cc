#include "base/read_file.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

// The failures and their texts are also those of Dotenv::ReadStrict (dotenv_test.cc).
TEST(ReadFile, TheWholeTextOrTheStepAndTheCause) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "read_file_test";
  std::filesystem::create_directories(dir);
  const std::string full = (dir / "full").string();
  const std::string text = std::string(100000, 'x') + "\n\xff";
  std::ofstream(full) << text;
  std::ofstream{dir / "empty"};

  EXPECT_EQ(ReadFile(full), text);
  EXPECT_EQ(ReadFile((dir / "empty").string()), "");
  auto missing = ReadFile((dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "open " + (dir / "missing").string() + ": No such file or directory");
  auto directory = ReadFile(dir.string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().Text(), "read " + dir.string() + ": Is a directory");
}

}  // namespace
}  // namespace base
