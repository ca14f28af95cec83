#pragma once

// UTF-8 as the script language sees it: base/unicode's, where an ill-formed byte decodes as
// U+FFFD and takes exactly one byte.

#include "base/unicode/utf8.h"

namespace tengo {

using base::unicode::AppendRune;
using base::unicode::DecodedRune;
using base::unicode::DecodeRune;
using base::unicode::IsValidRune;
using base::unicode::kMaxRune;
using base::unicode::kRuneError;
using base::unicode::RuneCount;

}  // namespace tengo
