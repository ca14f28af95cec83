/*
 * Builds requests and checks them before sending, running the method, URL and header checks in
 * that order and returning the first failure.
 */
#include "base/http/request.h"

#include "base/http/url.h"

namespace base::http {
namespace {

Status checkMethod(std::string_view method) {
  // A method is a token; checked as a header name is.
  if (!CheckHeaderLine(method, "")) return Fail(Errorf("invalid method {:?}", std::string(method)));
  return Ok();
}

}  // namespace

Result<Request> NewRequest(std::string_view method, std::string_view url,
                           std::optional<std::string> body) {
  if (auto ok = checkMethod(method); !ok) return Fail(ok.error());
  auto parsed = ParsedURL::Parse(url);
  if (!parsed) return Fail(parsed.error());
  // The parse is kept behind a shared pointer, so copies of the request share one parse.
  return Request{.method = std::string(method), .url = std::string(url), .headers = {},
                 .body = std::move(body),
                 .parsed_url = std::make_shared<const ParsedURL>(std::move(*parsed))};
}

Status CheckRequest(const Request& request) {
  if (auto ok = checkMethod(request.method); !ok) return ok;
  if (auto ok = CheckURL(request.url); !ok) return ok;
  return CheckHeaders(request.headers);
}

Status CheckMethodAndHeaders(const Request& request) {
  if (auto ok = checkMethod(request.method); !ok) return ok;
  return CheckHeaders(request.headers);
}

}  // namespace base::http
