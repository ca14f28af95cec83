#include "base/base64.h"

#include <array>
#include <cstdint>

namespace base {
namespace {

constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xff;

struct Alphabet {
  std::string_view symbols;
  std::array<std::uint8_t, 256> decode;
};

constexpr Alphabet makeAlphabet(std::string_view symbols) {
  Alphabet a{symbols, {}};
  a.decode.fill(kInvalid);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    a.decode[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
  }
  return a;
}
constexpr Alphabet kStandard =
    makeAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr Alphabet kUrl = makeAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

const Alphabet& alphabetOf(Base64Form form) {
  return form == Base64Form::kUrl || form == Base64Form::kUrlRaw ? kUrl : kStandard;
}
bool paddedForm(Base64Form form) { return form == Base64Form::kStandard || form == Base64Form::kUrl; }

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

Error corruptAt(std::size_t offset) {
  return Errorf("illegal base64 data at input byte {}", offset);
}

// Decodes one quantum of up to four symbols starting at `pos`, skipping line breaks, and
// appends its bytes to `out`. Returns false at the end of the text, with nothing appended.
// The error offsets follow Go's encoding/base64, which operators' tools report. Without
// padding the last quantum may hold two or three symbols.
Result<bool> decodeQuantum(std::string_view text, std::size_t& pos, std::string& out, const Alphabet& alphabet,
                           bool padded) {
  std::array<std::uint8_t, 4> symbols{};
  std::size_t count = 0;  // symbols of this quantum read so far
  while (count < symbols.size()) {
    if (pos == text.size()) {
      if (count == 0) return false;
      if (count == 1 || padded) return Fail(corruptAt(pos - count));
      break;
    }
    const char c = text[pos++];
    const std::uint8_t value = alphabet.decode[static_cast<unsigned char>(c)];
    if (value != kInvalid) {
      symbols[count++] = value;
      continue;
    }
    if (isLineBreak(c)) continue;
    if (!padded || c != kPad || count < 2) return Fail(corruptAt(pos - 1));
    if (count == 2) {
      // One symbol short of a quantum wants a second "=".
      while (pos < text.size() && isLineBreak(text[pos])) ++pos;
      if (pos == text.size()) return Fail(corruptAt(text.size()));
      if (text[pos] != kPad) return Fail(corruptAt(pos - 1));
      ++pos;
    }
    // Padding ends the text; only line breaks may follow.
    while (pos < text.size() && isLineBreak(text[pos])) ++pos;
    if (pos < text.size()) return Fail(corruptAt(pos));
    break;
  }
  const std::uint32_t bits = std::uint32_t{symbols[0]} << 18 | std::uint32_t{symbols[1]} << 12 |
                             std::uint32_t{symbols[2]} << 6 | std::uint32_t{symbols[3]};
  const std::size_t bytes = count < 4 ? count - 1 : 3;
  for (std::size_t i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((bits >> (16 - 8 * i)) & 0xff));
  }
  return true;
}

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Form form) {
  const std::string_view symbols = alphabetOf(form).symbols;
  const bool padded = paddedForm(form);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byteAt = [&](std::size_t k) { return std::uint32_t{static_cast<unsigned char>(bytes[k])}; };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t bits = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
    out.push_back(symbols[(bits >> 18) & 0x3f]);
    out.push_back(symbols[(bits >> 12) & 0x3f]);
    out.push_back(symbols[(bits >> 6) & 0x3f]);
    out.push_back(symbols[bits & 0x3f]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t bits = byteAt(i) << 16;
    if (rest == 2) bits |= byteAt(i + 1) << 8;
    out.push_back(symbols[(bits >> 18) & 0x3f]);
    out.push_back(symbols[(bits >> 12) & 0x3f]);
    if (rest == 2) out.push_back(symbols[(bits >> 6) & 0x3f]);
    if (padded) out.append(rest == 2 ? 1 : 2, kPad);
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64Form form) {
  const Alphabet& alphabet = alphabetOf(form);
  std::string out(text.size() / 4 * 3, '\0');
  // Fast path: whole quanta of four symbols; anything else (padding, a line break, a bad
  // byte) leaves it for the careful decoder below, which also words the errors.
  std::size_t pos = 0;
  std::size_t written = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  while (pos + 4 <= text.size()) {
    const std::uint32_t a = alphabet.decode[in[pos]], b = alphabet.decode[in[pos + 1]],
                        c = alphabet.decode[in[pos + 2]], d = alphabet.decode[in[pos + 3]];
    if ((a | b | c | d) & 0xc0) break;
    const std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
    out[written] = static_cast<char>(bits >> 16);
    out[written + 1] = static_cast<char>(bits >> 8);
    out[written + 2] = static_cast<char>(bits);
    written += 3;
    pos += 4;
  }
  out.resize(written);
  if (pos == text.size()) return out;
  while (true) {
    auto more = decodeQuantum(text, pos, out, alphabet, paddedForm(form));
    if (!more) return Fail(more.error());
    if (!*more || pos == text.size()) break;
  }
  return out;
}

}  // namespace base
