#pragma once

// Base64 in the RFC 4648 form: the standard alphabet ("+", "/") with "=" padding. This is
// the form of Basic authorization, device keys, definition texts and encrypted payloads.
// The URL-safe alphabet ("-", "_") and the unpadded forms are there for the script
// interpreter's base64 module.
//
// Decoding skips CR and LF anywhere in the text, so wrapped texts decode as they are; any
// other byte outside the alphabet, misplaced or missing padding, or a length that does not
// end on a whole quantum is an error "illegal base64 data at input byte N", N counting
// bytes of the text as given. Stray bits after the last full byte are ignored.
//
// Plain functions without state: safe from any thread.

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

enum class Base64Form {
  kStandard,     // "+/", padded
  kStandardRaw,  // "+/", no padding ("=" is a bad byte)
  kUrl,          // "-_", padded
  kUrlRaw,       // "-_", no padding
};

// The base64 text of `bytes` (a string used as a byte container).
[[nodiscard]] std::string Base64Encode(std::string_view bytes, Base64Form form = Base64Form::kStandard);

// The bytes that `text` encodes, or the error of the first bad byte.
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text, Base64Form form = Base64Form::kStandard);

}  // namespace base
