#pragma once

// The jq function `valid`, which every definition may call: whether a value holds a usable
// number. libjq 1.6 exports no way to add a C function, so `valid` is written in jq (the
// prelude below) and reaches C++ through two callbacks of the jq state: `debug` hands over
// the tagged triple ["__tessard_valid__", input, [arguments]], and the following `input`
// takes back the answer computed here (jq/program.cc wires the two).
//
//   null                          false
//   a number                      true, false for NaN
//   a text read whole as a double true, false for the NaN spellings; decimal or hexadecimal,
//                                 "inf"/"infinity" in any case with a sign
//   any other text                error (blanks around it, "", "1_0", "nan(1)", "1e400")
//   true, false, a list, an object error
// The error is a jq error "valid cannot be applied to: <input>, <arguments>", which
// `try ... catch` sees; the argument of valid(a) is only shown there.
//
// Pure functions, safe from any thread.

#include <optional>
#include <string_view>

#include "tessard/worker/jq/value.h"

namespace tessard::worker::jq {

// Prepended to every program, on one line so that the line numbers of messages stay those
// of the definition. `env` and `stderr` are shadowed: a definition must not read the
// process environment or write raw text to our standard error.
inline constexpr std::string_view kPrelude =
    R"(def valid: ["__tessard_valid__", ., []] | debug | input; )"
    R"(def valid(a): ["__tessard_valid__", ., [a]] | debug | input; )"
    R"(def env: {}; def stderr: .; )";
// The tag of the debug value that asks for `valid`.
inline constexpr std::string_view kValidTag = "__tessard_valid__";

// The number a text reads as, whole, in the C locale: none when it does not, or when it
// overflows. Underflow reads as its (tiny or zero) value.
[[nodiscard]] std::optional<double> toFloat(std::string_view text);

// `valid` of `input` with `arguments` (a list): jv_true(), jv_false(), or an invalid value
// with the error text, as the `input` callback returns them. Consumes nothing.
[[nodiscard]] Value validOf(const Value& input, const Value& arguments);

}  // namespace tessard::worker::jq
