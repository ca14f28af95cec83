#include "base/http/path.h"

#include "base/http/form.h"

namespace base::http {

std::string PathSegmentEscape(std::string_view text) {
  if (!text.empty() && text.find_first_not_of('.') == std::string_view::npos) {
    std::string dots;
    for (size_t i = 0; i < text.size(); ++i) dots += "%2E";
    return dots;
  }
  // The form encoding keeps the same bytes and encodes every other one but the blank, which
  // it writes as "+"; a "+" of the text itself comes out as "%2B", so each "+" is a blank.
  const std::string form = FormEscape(text);
  std::string out;
  out.reserve(form.size());
  for (char c : form) {
    if (c == '+') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace base::http
