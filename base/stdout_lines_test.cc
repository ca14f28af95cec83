#include "base/stdout_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

// Standard output pointed at `fd` for the life of the object, then put back.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
  }
  ~StdoutTo() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved_;
};

std::string readAll(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPrintSink([this](std::string_view text) { texts.emplace_back(text); });
  }
  void TearDown() override { SetPrintSink(nullptr); }

  std::vector<std::string> texts;
};

TEST_F(PrintTest, LineAddsOneBreakAndPrintAddsNone) {
  PrintLine("rule id {}", 7);
  Print("Db error {}", "lost");
  PrintLine("");
  Print("");
  Print("{}", "braces {} kept without arguments");
  Print("a{b}c");
  EXPECT_EQ(texts, (std::vector<std::string>{"rule id 7\n", "Db error lost", "\n", "",
                                             "braces {} kept without arguments", "a{b}c"}));
}

// Values formatted into a line (a device's state, a request's path) cannot start a line of
// their own; the program's own texts and a script's prints are written as they are.
TEST_F(PrintTest, FormattedValuesHaveTheirControlsEscaped) {
  Print("Setting device [{}] state to [{}] for [{}]\n", 7, "done\nSetting device [8]", "r\x1b");
  PrintLine("Data [{}]", "a\r\nb");
  Print("script line one\nscript line two\n");
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Setting device [7] state to [done\\nSetting device [8]] for [r\\x1b]\n",
                       "Data [a\\r\\nb]\n", "script line one\nscript line two\n"}));
}

TEST_F(PrintTest, WhatTheSinkThrowsIsDropped) {
  SetPrintSink([](std::string_view) { throw std::runtime_error("sink broke"); });
  EXPECT_NO_THROW(PrintLine("lost"));
  EXPECT_NO_THROW(Print("lost too"));
}

TEST(PrintStdout, TextsOfManyThreadsReachStandardOutputWholeAndAtOnce) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  constexpr int kThreads = 4, kLines = 1000;
  const std::string payload(300, 'x');  // long enough that a split write would show
  std::string text;
  {
    StdoutTo redirected(::fileno(file));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          if (i % 2 == 0) {
            PrintLine("{} {} {}", t, i, payload);
          } else {
            Print("{} {} {}\n", t, i, payload);
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    // Read while standard output still points at the file: nothing may wait in a buffer.
    text = readAll(::fileno(file));
  }
  std::fclose(file);

  std::vector<int> next(kThreads, 0);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(pos, end - pos);
    int t = -1, i = -1;
    char rest[400] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %399s", &t, &i, rest), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
    EXPECT_EQ(rest, payload);
    pos = end + 1;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

TEST(PrintStdout, WriteErrorsAreIgnored) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0) << "/dev/full is needed to provoke a write error";
  {
    StdoutTo redirected(full);
    EXPECT_NO_THROW(PrintLine("no room"));
    EXPECT_NO_THROW(Print("none at all"));
  }
  ::close(full);

  // A closed standard output.
  const int saved = ::dup(STDOUT_FILENO);
  ::close(STDOUT_FILENO);
  EXPECT_NO_THROW(PrintLine("nowhere"));
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

TEST(PrintStdout, AResultThatCannotBeWrittenIsAnError) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0) << "/dev/full is needed to provoke a write error";
  {
    StdoutTo redirected(full);
    const Status written = PrintResult("7");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Text(), "write standard output: No space left on device");
  }
  ::close(full);

  const int saved = ::dup(STDOUT_FILENO);
  ::close(STDOUT_FILENO);
  const Status closed = PrintResult("7");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Text(), "write standard output: Bad file descriptor");

  const int file = ::open("/tmp", O_TMPFILE | O_RDWR, 0600);
  ASSERT_GE(file, 0);
  {
    StdoutTo redirected(file);
    EXPECT_TRUE(PrintResult("7").has_value());
  }
  EXPECT_EQ(readAll(file), "7");
  ::close(file);
}

}  // namespace
}  // namespace base
