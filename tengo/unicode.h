#pragma once

// Unicode as the script language sees it, from base/unicode: UTF-8, where an ill-formed byte
// decodes as U+FFFD and takes exactly one byte, and the properties of single code points as
// Go's unicode package answers them.

#include "base/unicode/unicode_text.h"
#include "base/unicode/utf8.h"

namespace tengo {

using base::unicode::AppendRune;
using base::unicode::DecodedRune;
using base::unicode::DecodeRune;
using base::unicode::IsValidRune;
using base::unicode::kMaxRune;
using base::unicode::kRuneError;
using base::unicode::RuneCount;

using base::unicode::FoldRune;
using base::unicode::IsDigitRune;
using base::unicode::IsLetterRune;
using base::unicode::IsPrintRune;
using base::unicode::IsSpaceRune;
using base::unicode::ToLowerRune;
using base::unicode::ToTitleRune;
using base::unicode::ToUpperRune;

}  // namespace tengo
