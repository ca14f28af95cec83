#include "base/unicode/unicode_text.h"

#include <unicode/uchar.h>

namespace base::unicode {

int32_t ToUpperRune(int32_t r) { return r < 0x80 ? (r >= 'a' && r <= 'z' ? r - 32 : r) : u_toupper(r); }
int32_t ToLowerRune(int32_t r) { return r < 0x80 ? (r >= 'A' && r <= 'Z' ? r + 32 : r) : u_tolower(r); }
int32_t ToTitleRune(int32_t r) { return r < 0x80 ? ToUpperRune(r) : u_totitle(r); }
int32_t FoldRune(int32_t r) { return r < 0x80 ? ToLowerRune(r) : u_foldCase(r, U_FOLD_CASE_DEFAULT); }

bool IsSpaceRune(int32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  return u_isUWhiteSpace(r) != 0;
}

bool IsLetterRune(int32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return u_isalpha(r) != 0;
}

bool IsDigitRune(int32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return u_charType(r) == U_DECIMAL_DIGIT_NUMBER;
}

bool IsPrintRune(int32_t r) {
  if (r < 0 || r > 0x10FFFF) return false;
  constexpr uint32_t kPrint = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_MASK(u_charType(r)) & kPrint) != 0;
}

}  // namespace base::unicode
