#pragma once

// For the programs' command-line tests: parse a table of argument lists and compare each
// result with what the case wants. Test code only (needs GoogleTest).

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/flags.h"

namespace base {

// Each case has `args` (what follows the program name) and `want` (the CommandLine).
template <class CommandLine, class Case>
void ExpectCommandLines(FlagSet (*newFlagSet)(CommandLine&), std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine got;
    FlagSet flags = newFlagSet(got);
    const Status parsed = flags.Parse(c.args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_TRUE(got == c.want);
  }
}

}  // namespace base
