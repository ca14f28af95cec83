#pragma once

// Unicode properties of single code points as Go's unicode package answers them
// (simple case mappings, White_Space, letters and digits), read from ICU's tables, which
// follow the same Unicode version. Plain functions over immutable tables: thread-safe.

#include <cstdint>

namespace base::unicode {

[[nodiscard]] int32_t ToUpperRune(int32_t r);
[[nodiscard]] int32_t ToLowerRune(int32_t r);
[[nodiscard]] int32_t ToTitleRune(int32_t r);
// The simple case fold: two runes are equal under Go's EqualFold when their folds are.
[[nodiscard]] int32_t FoldRune(int32_t r);

// unicode.IsSpace: the White_Space property (tab, newline, U+0085, U+00A0, U+2028, ...).
[[nodiscard]] bool IsSpaceRune(int32_t r);
[[nodiscard]] bool IsLetterRune(int32_t r);
[[nodiscard]] bool IsDigitRune(int32_t r);
// Letters, marks, numbers, punctuation and symbols (Go's unicode.IsPrint but for spaces).
[[nodiscard]] bool IsPrintRune(int32_t r);

}  // namespace base::unicode
