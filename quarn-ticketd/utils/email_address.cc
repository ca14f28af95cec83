#include "quarn-ticketd/utils/email_address.h"

#include <cstring>

#include "base/utf8.h"

namespace quarn_ticketd::utils {
namespace {

// A recursive-descent reader over the text; each read either consumes its production and
// returns true, or leaves the position where it was and returns false.
class AddressReader {
 public:
  explicit AddressReader(std::string_view text) : s_(text) {}

  bool ReadAddress() {
    skipBlanks();
    const size_t start = i_;
    if (readAddrSpec() && atEndAfterBlanks()) return true;
    i_ = start;
    return readNameAddr() && atEndAfterBlanks();
  }

 private:
  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // atext of RFC 5322, plus any byte of a well-formed UTF-8 sequence (RFC 6532).
  bool isAtext(size_t at) const {
    const unsigned char c = static_cast<unsigned char>(s_[at]);
    if (c >= 0x80) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
  }

  void skipBlanks() {
    while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
  }

  bool atEndAfterBlanks() {
    skipBlanks();
    return i_ == s_.size();
  }

  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // 1*atext; `withDots` also takes '.' anywhere (the obsolete phrase of display names).
  bool readAtom(bool withDots) {
    const size_t start = i_;
    while (i_ < s_.size()) {
      if (static_cast<unsigned char>(s_[i_]) >= 0x80) {
        const base::Utf8Span span = base::ScanUtf8(s_, i_);
        if (!span.valid) break;
        i_ += span.length;
      } else if (isAtext(i_) || (withDots && s_[i_] == '.')) {
        ++i_;
      } else {
        break;
      }
    }
    return i_ > start;
  }

  // 1*atext *("." 1*atext)
  bool readDotAtom() {
    const size_t start = i_;
    if (!readAtom(false)) return false;
    while (peek('.')) {
      ++i_;
      if (!readAtom(false)) {
        i_ = start;
        return false;
      }
    }
    return true;
  }

  // DQUOTE *(qtext / quoted-pair / blanks) DQUOTE
  bool readQuotedString() {
    if (!peek('"')) return false;
    const size_t start = i_++;
    while (i_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) break;
        const unsigned char next = static_cast<unsigned char>(s_[i_ + 1]);
        if (next < 0x20 && next != '\t') break;
        i_ += 2;
      } else if (c >= 0x80) {
        const base::Utf8Span span = base::ScanUtf8(s_, i_);
        if (!span.valid) break;
        i_ += span.length;
      } else if ((c >= 0x20 && c != 0x7f) || isBlank(static_cast<char>(c))) {
        ++i_;
      } else {
        break;
      }
    }
    i_ = start;
    return false;
  }

  // "[" *dtext "]", dtext being printable ASCII but "[", "]" and "\".
  bool readDomainLiteral() {
    if (!peek('[')) return false;
    const size_t start = i_++;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ']') {
        ++i_;
        return true;
      }
      if (c < 0x21 || c > 0x7e || c == '[' || c == '\\') break;
      ++i_;
    }
    i_ = start;
    return false;
  }

  // local-part "@" domain
  bool readAddrSpec() {
    const size_t start = i_;
    if ((readDotAtom() || readQuotedString()) && peek('@')) {
      ++i_;
      if (readDotAtom() || readDomainLiteral()) return true;
    }
    i_ = start;
    return false;
  }

  // [display-name] "<" addr-spec ">": the name is words (atoms or quoted strings) with
  // blanks between them.
  bool readNameAddr() {
    const size_t start = i_;
    while (readAtom(true) || readQuotedString()) skipBlanks();
    if (peek('<')) {
      ++i_;
      if (readAddrSpec() && peek('>')) {
        ++i_;
        return true;
      }
    }
    i_ = start;
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

bool ValidEmail(std::string_view text) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos || text.find('.', at + 1) == std::string_view::npos) {
    return false;
  }
  return AddressReader(text).ReadAddress();
}

}  // namespace quarn_ticketd::utils
