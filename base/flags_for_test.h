#pragma once

// For the programs' command-line tests: parse a table of argument lists and compare each
// result with what the case wants. Test code only (needs GoogleTest).
//
//   const base::CommandLineCase<CommandLine> cases[] = {{{}, kDefaults}, {{"-mode=ota"}, ...}};
//   base::ExpectCommandLines(NewFlagSet, cases);

#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "base/flags.h"

namespace base {

// `args` is what follows the program name; `want` the CommandLine they give.
template <class CommandLine>
struct CommandLineCase {
  std::vector<std::string> args;
  CommandLine want;
};

template <class CommandLine>
void ExpectCommandLines(
    FlagSet (*newFlagSet)(CommandLine&),
    std::type_identity_t<std::span<const CommandLineCase<CommandLine>>> cases) {
  for (const CommandLineCase<CommandLine>& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine got;
    FlagSet flags = newFlagSet(got);
    const Status parsed = flags.Parse(c.args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_TRUE(got == c.want);
  }
}

}  // namespace base
