/*
 * Tests two parts of the program start. HideSecrets must overwrite only the values of the two
 * password options in argv. runVpnaudit's version answer must end the process with status 1 and
 * the write error when standard output cannot be written; that test runs inside a death test
 * because runVpnaudit never returns.
 */
#include "vpnaudit/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vpnaudit/command_line.h"

namespace vpnaudit {
namespace {

// Each value keeps its length and becomes all x: the 8-character S5h-pw-! becomes eight x's, and
// after = only the value is blanked, so a=b becomes xxx. Values after --, a trailing option with
// no value and an empty = value stay as they are.
TEST(HidePasswords, BlanksOnlyThePasswordValues) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"-ssh-password", "S5h-pw-!", "-telnet-password", "T3ln3t-pw"},
       {"-ssh-password", "xxxxxxxx", "-telnet-password", "xxxxxxxxx"}},
      {{"--ssh-password=S5h-pw-!", "-telnet-password=a=b"},
       {"--ssh-password=xxxxxxxx", "-telnet-password=xxx"}},
      // Values of other options, even one that looks like a password option, stay.
      {{"-mode", "-ssh-password", "-export", "-ssh-password", "pw"},
       {"-mode", "-ssh-password", "-export", "-ssh-password", "xx"}},
      {{"-version", "-ssh-password", "pw", "rest", "-telnet-password", "kept"},
       {"-version", "-ssh-password", "xx", "rest", "-telnet-password", "kept"}},
      {{"--", "-ssh-password", "kept"}, {"--", "-ssh-password", "kept"}},
      {{"-workers", "4", "-ssh-password"}, {"-workers", "4", "-ssh-password"}},
      {{"-ssh-password="}, {"-ssh-password="}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"vpnaudit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // data() gives writable pointers into args, so whatever HideSecrets writes through argv is
    // read back from args.
    for (auto& a : args) argv.push_back(a.data());
    CommandLine unused;
    NewFlagSet(unused).HideSecrets(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), c.want);
  }
}

TEST(RunVpnaudit, AVersionAnswerThatCannotBeWrittenIsAFailure) {
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"full", "write standard output: No space left on device"},
      {"closed", "write standard output: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = [&] {
      if (c.name == "full") {
        ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
      } else {
        ::close(STDOUT_FILENO);
      }
      std::string program = "vpnaudit";
      std::string version = "-version";
      char* argv[] = {program.data(), version.data()};
      runVpnaudit(2, argv);
    };
    // EXPECT_EXIT runs answer in a child process, so redirecting or closing its standard output
    // leaves the test's own alone; the error text is matched against the child's stderr.
    EXPECT_EXIT(answer(), ::testing::ExitedWithCode(1), c.error);
  }
}

}  // namespace
}  // namespace vpnaudit
