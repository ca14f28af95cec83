#pragma once

// The request builders of a pool: each turns one attempt of a queued request into an HTTP
// request. In order:
//   1. POST, PUT, PATCH with data present (even empty): with debugBody, print the data and
//      "\n" to standard output in one write; the data is the body. Absent data: no body,
//      no print. GET and DELETE never have a body and never print.
//   2. The request with its method and full URL; a URL that does not parse is the error.
//   3. The caller's headers, appended.
//   4. "Content-Type: application/json" unless the first Content-Type value is non-empty.
//   5. "Accept: application/json", unless the caller gave an Accept of its own.
//   6. The login provider's headers, if the pool has one.
// A header name or value that cannot go on the wire (CR, LF, NUL) is an error as well.
//
// Thread safety: the builder is immutable; its builders may run on any number of workers at
// once. The provider must outlive the builder.

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/http/request.h"
#include "plexo/http_service_pool/login_provider.h"
#include "plexo/http_service_pool/web_request.h"

namespace plexo {

class RequestBuilder {
 public:
  // `provider` may be null.
  RequestBuilder(const ILoginProvider* provider, bool debugBody)
      : provider_(provider), debugBody_(debugBody) {}

  using Data = std::optional<std::string_view>;
  [[nodiscard]] base::Result<base::http::Request> get(std::string_view url,
                                                      const HeaderMap* headers) const;
  [[nodiscard]] base::Result<base::http::Request> post(std::string_view url, Data data,
                                                       const HeaderMap* headers) const;
  [[nodiscard]] base::Result<base::http::Request> put(std::string_view url, Data data,
                                                      const HeaderMap* headers) const;
  [[nodiscard]] base::Result<base::http::Request> patch(std::string_view url, Data data,
                                                        const HeaderMap* headers) const;
  // "delete" is a keyword.
  [[nodiscard]] base::Result<base::http::Request> delete_(std::string_view url,
                                                          const HeaderMap* headers) const;

 private:
  base::Result<base::http::Request> build(std::string_view method, std::string_view url,
                                          Data data, const HeaderMap* headers) const;

  const ILoginProvider* provider_;
  const bool debugBody_;
};

}  // namespace plexo
