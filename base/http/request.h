#pragma once

// One HTTP exchange as the transport sees it: the request to send and the answer received.
// Plain values: copy them freely, across threads too.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/headers.h"

namespace base::http {

class ParsedURL;

struct Request {
  std::string method;  // "GET", "POST", ... sent as given
  std::string url;     // absolute; sent as given (no dot segments removed, "//" kept)
  Headers headers;     // sent in this order, after Host; nothing else is added but the
                       // Content-Length of a body
  // Absent: no body and no Content-Length. Present, even empty: sent with its length.
  std::optional<std::string> body;
  // NewRequest's parse of `url`, which Send uses rather than parse the URL again; Send
  // parses anew when `url` has changed since. Shared by copies: libcurl only reads it.
  std::shared_ptr<const ParsedURL> parsed_url;
};

// A request with no headers yet, or the build error: a method that is not a token, or a URL
// that CheckURL refuses. Headers added later are checked with CheckHeaders, and Send checks
// the whole request again, so a build error can never reach the wire.
[[nodiscard]] Result<Request> NewRequest(std::string_view method, std::string_view url,
                                         std::optional<std::string> body = std::nullopt);

// Everything a request must satisfy before it is sent: NewRequest's checks and CheckHeaders.
[[nodiscard]] Status CheckRequest(const Request& request);
// CheckRequest without the URL, for a sender that parses the URL itself.
[[nodiscard]] Status CheckMethodAndHeaders(const Request& request);

// The final answer to a request, after redirects.
struct Response {
  int status = 0;
  // The header lines of the final answer only (not of redirects or "100 Continue"), in the
  // order received, every value of a repeated name kept.
  Headers headers;
  // Whole; when the connection failed while the body was being read, the bytes read so far.
  std::string body;
  // The connection failed (or the time ran out) while the body was being read, so `body` is
  // what came before: callers that need the whole body tell the two apart by this.
  bool body_cut_short = false;
};

}  // namespace base::http
