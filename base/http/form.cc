/*
 * Form-encodes text byte by byte: unreserved characters stay, a space becomes '+', any other byte
 * becomes '%' and two uppercase hex digits.
 */
#include "base/http/form.h"

namespace base::http {

std::string FormEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so bytes of 0x80 and up index kHex within range.
    auto u = static_cast<unsigned char>(c);
    bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                 u == '-' || u == '.' || u == '_' || u == '~';
    if (plain) {
      out += c;
    } else if (u == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble first: '/' (0x2F) gives %2F.
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

}  // namespace base::http
