#pragma once

// JSON for the json module: script values to compact JSON text and back, Go's
// encoding/json texts (float forms, error messages) as the reference shows them.
// Plain functions over values of the calling run's thread.

#include <string>
#include <string_view>

#include "base/error.h"
#include "tengo/value.h"

namespace tengo::json {

// Appends the JSON text of `v`. Functions, errors and host objects write nothing. A NaN
// or infinite float fails with "unsupported float value"; a container that holds itself
// with ErrStackOverflow.
[[nodiscard]] base::Status Encode(const Value& v, std::string& out);

// The value of the JSON text `s` (objects are maps, numbers without '.', 'e' or 'E' are
// ints); an invalid text fails with Go's syntax error text.
[[nodiscard]] base::Result<Value> Decode(std::string_view s);

// Go's json.Indent: the valid JSON text `s`, one element per line.
[[nodiscard]] base::Result<std::string> Indent(std::string_view s, std::string_view prefix,
                                               std::string_view indent);

// Go's json.HTMLEscape: < > & U+2028 U+2029 as \u escapes.
[[nodiscard]] std::string HtmlEscape(std::string_view s);

}  // namespace tengo::json
