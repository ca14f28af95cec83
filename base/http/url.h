#pragma once

// URL checks of the transport, through libcurl's URL parser, so that what is accepted here is
// exactly what the transfer will use. Plain functions without state: safe from any thread.

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::http {

// Scheme, host and port of a URL; two URLs with equal origins may share credentials.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 literals in brackets
  int port = 0;        // the scheme's default when the URL names none
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Whether `url` is an absolute URL the transport can parse: scheme, host, a port of 1 to
// 65535, a well-formed IPv6 literal, no blank or control character. Any scheme parses; Send
// refuses those other than http and https. The error never repeats the URL's password.
[[nodiscard]] Status CheckURL(std::string_view url);

// The origin of `url`, or the error of CheckURL.
[[nodiscard]] Result<Origin> OriginOf(std::string_view url);

// `url` with the password of its user information replaced by "xxxxx", for logs and error
// texts: "http://ops:secret@h/x" gives "http://ops:xxxxx@h/x". Other URLs come back as given,
// unparsable ones included.
[[nodiscard]] std::string RedactURL(std::string_view url);

}  // namespace base::http
