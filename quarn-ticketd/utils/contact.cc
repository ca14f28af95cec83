#include "quarn-ticketd/utils/contact.h"

namespace quarn_ticketd::utils {
namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string SanatizeCell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (char c : cell) {
    if (isAsciiAlnum(c)) out.push_back(c);
  }
  return out;
}

std::string clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != ',') out.push_back(c);
  }
  return out;
}

std::string UnknownEmail(std::string_view first, std::string_view last,
                         std::string_view domain) {
  std::string out = clean(first);
  out += '_';
  out += clean(last);
  out += '@';
  out += domain;
  for (char& c : out) c = asciiLower(c);
  return out;
}

}  // namespace quarn_ticketd::utils
