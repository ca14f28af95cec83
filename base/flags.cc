#include "base/flags.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fmt/format.h>

namespace base {
namespace {

// The type words of the usage text, in the order of Flag::Target; booleans show none.
constexpr std::array<std::string_view, 4> kTypeWords{"string", "int", "", "duration"};

// Go's flag package names only the kind of fault, not the parser's detail. A number above
// `atMost` is refused before it is stored: a value the program refuses never reaches it.
Status setValue(const std::variant<std::string*, int64_t*, bool*, Duration*>& target,
                std::string_view value, std::optional<int64_t> atMost) {
  const auto reason = [](const Error& e) {
    return Fail(Error(e.Is(ErrorRange) ? "value out of range" : "parse error"));
  };
  if (auto* text = std::get_if<std::string*>(&target)) {
    **text = std::string(value);
  } else if (auto* number = std::get_if<int64_t*>(&target)) {
    const Result<int64_t> v = ParseIntWithBase(value);
    if (!v) return reason(v.error());
    if (atMost && *v > *atMost) return Fail(Errorf("value above {}", *atMost));
    **number = *v;
  } else if (auto* flag = std::get_if<bool*>(&target)) {
    const Result<bool> v = ParseBool(value);
    if (!v) return reason(v.error());
    **flag = *v;
  } else if (auto* span = std::get_if<Duration*>(&target)) {
    const Result<Duration> v = ParseDuration(value);
    if (!v) return reason(v.error());
    **span = *v;
  }
  return Ok();
}

std::string indentContinuations(std::string_view help) {
  std::string out;
  for (const char c : help) {
    if (c == '\n') {
      out += "\n    \t";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

FlagSet::Flag* FlagSet::define(std::string name, Flag::Target target, std::string default_text,
                               std::string help) {
  std::optional<Error> fault;
  if (name.empty()) {
    fault = Error("flag name is empty");
  } else if (name.front() == '-') {
    fault = Errorf("flag {} begins with -", Quote(name));
  } else if (name.find('=') != std::string::npos) {
    fault = Errorf("flag {} contains =", Quote(name));
  } else if (flags_.contains(name)) {
    fault = Errorf("flag redefined: {}", name);
  } else if (std::visit([](auto* p) { return p == nullptr; }, target)) {
    fault = Errorf("flag {} has no variable", name);
  }
  if (fault) {
    if (!definition_error_) definition_error_ = std::move(fault);
    return nullptr;
  }
  Flag& flag = flags_[std::move(name)];
  flag.target_ = target;
  flag.default_text_ = std::move(default_text);
  flag.help_ = std::move(help);
  return &flag;
}

FlagSet::Flag& FlagSet::AddText(std::string name, std::string* target, std::string default_value,
                                std::string help) {
  Flag* flag = define(std::move(name), target, default_value.empty() ? "" : Quote(default_value),
                      std::move(help));
  if (flag == nullptr) return discarded_;
  *target = std::move(default_value);
  return *flag;
}

FlagSet::Flag& FlagSet::AddInt(std::string name, int64_t* target, int64_t default_value,
                               std::string help) {
  Flag* flag = define(std::move(name), target,
                      default_value == 0 ? "" : fmt::format("{}", default_value), std::move(help));
  if (flag == nullptr) return discarded_;
  *target = default_value;
  return *flag;
}

FlagSet::Flag& FlagSet::AddBool(std::string name, bool* target, bool default_value,
                                std::string help) {
  Flag* flag = define(std::move(name), target, default_value ? "true" : "", std::move(help));
  if (flag == nullptr) return discarded_;
  *target = default_value;
  return *flag;
}

FlagSet::Flag& FlagSet::AddDuration(std::string name, Duration* target, Duration default_value,
                                    std::string help) {
  Flag* flag = define(std::move(name), target,
                      default_value == Duration::zero() ? "" : FormatDuration(default_value),
                      std::move(help));
  if (flag == nullptr) return discarded_;
  *target = default_value;
  return *flag;
}

Result<bool> FlagSet::parseOne(std::vector<std::string>::const_iterator& at,
                               std::vector<std::string>::const_iterator end) {
  if (at == end) return false;
  const std::string& arg = *at;
  if (arg.size() < 2 || arg[0] != '-') return false;  // "-" alone is an argument
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the flags and is dropped
      ++at;
      return false;
    }
  }
  std::string_view name = std::string_view(arg).substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Fail(Errorf("bad flag syntax: {}", arg));
  }
  ++at;

  std::optional<std::string_view> value;
  if (const size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  const auto found = flags_.find(name);
  if (found == flags_.end()) {
    if (name == "help" || name == "h") return Fail(ErrorHelp);
    return Fail(Errorf("flag provided but not defined: -{}", name));
  }
  Flag& flag = found->second;

  if (bool* const* boolean = std::get_if<bool*>(&flag.target_)) {
    if (!value) {
      **boolean = true;
    } else if (const Result<bool> v = ParseBool(*value); v) {
      **boolean = *v;
    } else {
      return Fail(Errorf("invalid boolean value {} for -{}: parse error", Quote(*value), name));
    }
    return true;
  }
  if (!value) {
    // The next argument is the value, even when it begins with a dash.
    if (at == end) return Fail(Errorf("flag needs an argument: -{}", name));
    value = *at;
    ++at;
  }
  if (Status set = setValue(flag.target_, *value, flag.at_most_); !set) {
    return Fail(Errorf("invalid value {} for flag -{}: {}", Quote(*value), name, set.error()));
  }
  return true;
}

void FlagSet::HideSecrets(int argc, char** argv) const {
  const auto blank = [](char* text) { std::memset(text, 'x', std::strlen(text)); };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") return;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    const size_t equals = arg.find('=');
    const auto found = flags_.find(arg.substr(0, equals));
    const bool secret = found != flags_.end() && found->second.secret_;
    if (equals != std::string_view::npos) {
      if (secret) blank(argv[i] + (std::strlen(argv[i]) - (arg.size() - equals - 1)));
      continue;
    }
    // Booleans, and names that are no flag (-h), take no separate value.
    if (found == flags_.end() || std::holds_alternative<bool*>(found->second.target_)) continue;
    if (i + 1 < argc) {
      if (secret) blank(argv[i + 1]);
      ++i;
    }
  }
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  if (definition_error_) return Fail(*definition_error_);
  auto at = args.begin();
  for (;;) {
    const Result<bool> more = parseOne(at, args.end());
    if (!more) return Fail(more.error());
    if (!*more) break;
  }
  args_.assign(at, args.end());
  return Ok();
}

std::optional<int> FlagSet::ParseOrReport(const std::vector<std::string>& args,
                                          std::ostream& out) {
  const Status parsed = Parse(args);
  if (parsed) return std::nullopt;
  if (parsed.error().Is(ErrorHelp)) {
    out << Usage();
    return 0;
  }
  out << parsed.error().Text() << '\n' << Usage();
  return 2;
}

void FlagSet::ParseOrExit(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (const std::optional<int> status = ParseOrReport(args, std::cerr)) {
    std::cerr.flush();
    std::exit(*status);
  }
}

std::string FlagSet::Usage() const {
  std::string out = name_.empty() ? "Usage:\n" : fmt::format("Usage of {}:\n", name_);
  for (const auto& [name, flag] : flags_) {
    std::string entry = "  -" + name;
    if (const std::string_view type = kTypeWords[flag.target_.index()]; !type.empty()) {
      entry += ' ';
      entry += type;
    }
    // One-letter booleans keep their help on the same line, as Go lays them out.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += indentContinuations(flag.help_);
    if (!flag.secret_ && !flag.default_text_.empty()) {
      entry += " (default " + flag.default_text_ + ")";
    }
    out += entry + '\n';
  }
  return out;
}

}  // namespace base
