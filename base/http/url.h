#pragma once

// URL checks of the transport, through libcurl's URL parser, so that what is accepted here is
// exactly what the transfer will use. Plain functions without state: safe from any thread.

#include <memory>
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

// A URL as libcurl's parser has read it; the transfer sends exactly this parse (handed to
// libcurl whole, so it is not parsed a second time). Movable; one thread uses it at a time.
class ParsedURL {
 public:
  // The error of CheckURL for a URL that does not parse.
  [[nodiscard]] static Result<ParsedURL> Parse(std::string_view url);

  [[nodiscard]] Origin GetOrigin() const;
  // The libcurl handle (a CURLU*), owned by this object. libcurl only reads it.
  [[nodiscard]] void* Handle() const { return handle_.get(); }
  // The URL as it was given to Parse.
  [[nodiscard]] const std::string& Text() const { return text_; }

 private:
  struct Deleter {
    void operator()(void* handle) const;
  };
  ParsedURL(void* handle, std::string text) : handle_(handle), text_(std::move(text)) {}
  std::unique_ptr<void, Deleter> handle_;
  std::string text_;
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
