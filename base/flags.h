#pragma once

// Command-line flags with the rules of Go's `flag` package, which the operators of these
// programs know:
//   -name=value, -name value, --name=value, --name value;
//   a boolean as -name (true) or -name=false; it never takes the next argument;
//   the flags end at the first argument that is not a flag, at a lone "-", or after "--";
//   -h and -help, unless defined, ask for the usage text.
// The usage text has Go's PrintDefaults layout, flags sorted by name.
//
// A FlagSet writes each flag's value into a variable of the caller (Go's StringVar style):
// the default is stored at definition, parsed values as they are read. Those variables
// must outlive the FlagSet's Parse calls. A FlagSet may be moved; it is not for sharing
// between threads.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/parse.h"

namespace base {

// Parse's error for -h or -help: the caller shows the usage and ends with status 0.
inline const Error ErrorHelp("flag: help requested");

class FlagSet {
 public:
  // One defined flag. The reference that a definition returns lives as long as the FlagSet.
  class Flag {
   public:
    // Never show this flag's default in the usage text, and let HideSecrets blank its value
    // (passwords).
    Flag& Secret() {
      secret_ = true;
      return *this;
    }
    // An integer flag refuses a value above `max` as a bad value ("invalid value \"300\" for
    // flag -workers: value above 256"); the default is not checked.
    Flag& AtMost(int64_t max) {
      at_most_ = max;
      return *this;
    }

   private:
    friend class FlagSet;
    using Target = std::variant<std::string*, int64_t*, bool*, Duration*>;
    Target target_;
    std::string default_text_;  // as the usage shows it; empty for a zero default
    std::string help_;
    bool secret_ = false;
    std::optional<int64_t> at_most_;
  };

  // `name` names the program in the usage text ("Usage of <name>:").
  explicit FlagSet(std::string name);

  // Definitions store the default into `*target` at once. A name defined twice, or one
  // beginning with "-" or holding "=", is a programming error that Parse then reports.
  Flag& AddText(std::string name, std::string* target, std::string default_value,
                std::string help);
  // Read as ParseIntWithBase reads it ("0x10", "010", "-5").
  Flag& AddInt(std::string name, int64_t* target, int64_t default_value, std::string help);
  Flag& AddBool(std::string name, bool* target, bool default_value, std::string help);
  // Read as ParseDuration reads it ("30s", "1m30s").
  Flag& AddDuration(std::string name, Duration* target, Duration default_value,
                    std::string help);

  // Reads `args` (without the program name). On success Args() holds what follows the
  // flags. Errors carry Go's texts: "flag provided but not defined: -x",
  // "invalid value \"abc\" for flag -port: parse error", "flag needs an argument: -port",
  // "bad flag syntax: ---x"; -h/-help give ErrorHelp. Values read before an error stay set.
  [[nodiscard]] Status Parse(const std::vector<std::string>& args);

  // Parse, and on failure what Go's flag package does: the error line (none for help) and
  // the usage to `out`. Returns the exit status the program should end with then (0 for
  // help, 2 for an error), or nullopt when parsing succeeded.
  [[nodiscard]] std::optional<int> ParseOrReport(const std::vector<std::string>& args,
                                                 std::ostream& out);
  // ParseOrReport over argv[1..argc) to standard error; exits with its status on failure.
  void ParseOrExit(int argc, const char* const* argv);

  // Overwrites the values of the Secret() flags in `argv` with "x"s of the same length, so
  // that the process list stops showing them while a long run goes on. `argv` is read as Parse
  // reads it: flags up to the first argument that is none, or "--"; a boolean never takes the
  // next argument. Call it after parsing, which it does not repeat.
  void HideSecrets(int argc, char** argv) const;

  // The arguments after the flags, once parsed.
  [[nodiscard]] const std::vector<std::string>& Args() const { return args_; }

  // "Usage of <name>:\n" and one entry a flag.
  [[nodiscard]] std::string Usage() const;

 private:
  // The new flag, or null (and definition_error_ set) when the definition is refused.
  Flag* define(std::string name, Flag::Target target, std::string default_text,
               std::string help);
  [[nodiscard]] Result<bool> parseOne(std::vector<std::string>::const_iterator& at,
                                      std::vector<std::string>::const_iterator end);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;  // sorted as the usage lists them
  std::optional<Error> definition_error_;
  Flag discarded_;  // what a rejected definition returns
  std::vector<std::string> args_;
};

}  // namespace base
