#pragma once

// Plain text on standard output, for the lines a program prints beside its log records
// ("rule id 7", "Create alarm handler"): each call hands its text over in one piece, under
// one lock, so the texts of different threads never interleave, and nothing waits in a
// buffer (standard output is written with write(2)), so a reader of a pipe sees each text
// as soon as the call returns, also when the process ends at once afterwards.
//
// Write errors are ignored: a closed or full standard output must not stop the caller.
// Whether a closed pipe raises SIGPIPE is the program's set-up (it ignores SIGPIPE at
// start), as for the logger's standard error.
//
// All calls are thread-safe. No password or connection string with its password may be
// passed.

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"

namespace base {

// Writes `text` as it is, without adding a line break: for the program's own texts and for
// what a script prints, which is the script's to lay out.
void Print(std::string_view text);
// Writes a text with values formatted into it. The values may come from outside (a device's
// state, a request's path), so that every control character but the text's leading and final
// line breaks is written escaped ("\\n", "\\x1b"): a value can never start a line of its own.
void PrintFormatted(std::string_view text);
template <class... A>
void Print(fmt::format_string<A...> f, A&&... args) {
  PrintFormatted(fmt::format(f, std::forward<A>(args)...));
}

// Writes `text` and "\n", in one piece.
void PrintLine(std::string_view text);
template <class... A>
void PrintLine(fmt::format_string<A...> f, A&&... args) {
  PrintFormatted(fmt::format(f, std::forward<A>(args)...) + '\n');
}

// For a program whose printed text is its result (a count, a version answer): writes `text`
// as Print does, but a write that fails (a closed or full standard output) is returned
// ("write standard output: No space left on device"), so that the program does not end as if
// the result had gone out. A sink, when set, takes the text and the call succeeds.
[[nodiscard]] Status PrintResult(std::string_view text);

// Receives each text (with its "\n" when PrintLine wrote it) under the lock, one at a time,
// in order; what it throws is dropped. Empty, the initial state: standard output. Tests set
// one to catch the texts of the code they run.
using PrintSink = std::function<void(std::string_view text)>;
void SetPrintSink(PrintSink sink);

}  // namespace base
