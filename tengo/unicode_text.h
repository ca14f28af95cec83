#pragma once

// Unicode properties of single code points as Go's unicode package answers them: base/unicode's.

#include "base/unicode/unicode_text.h"

namespace tengo {

using base::unicode::FoldRune;
using base::unicode::IsDigitRune;
using base::unicode::IsLetterRune;
using base::unicode::IsPrintRune;
using base::unicode::IsSpaceRune;
using base::unicode::ToLowerRune;
using base::unicode::ToTitleRune;
using base::unicode::ToUpperRune;

}  // namespace tengo
