#include "plexo/http_service_pool/request_builder.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace plexo {
namespace {

// One write(2), so that prints of several workers never interleave inside a line.
void printLine(std::string_view data) {
  std::string line;
  line.reserve(data.size() + 1);
  line += data;
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed standard output loses the print, never the request
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

base::Result<base::http::Request> RequestBuilder::build(std::string_view method,
                                                        std::string_view url, Data data,
                                                        const HeaderMap* headers) const {
  std::optional<std::string> body;
  if (data) {
    if (debugBody_) printLine(*data);
    body.emplace(*data);
  }
  auto request = base::http::NewRequest(method, url, std::move(body));
  if (!request) return request;
  if (headers != nullptr) {
    for (const auto& [name, value] : *headers) request->headers.Add(name, value);
  }
  auto type = request->headers.First("Content-Type");
  if (!type || type->empty()) request->headers.Add("Content-Type", "application/json");
  // A caller that names what it accepts (the firmware download: octet-stream) sends that
  // alone: a second value beside it would let the server answer JSON instead.
  if (!request->headers.Has("Accept")) request->headers.Add("Accept", "application/json");
  if (provider_ != nullptr) provider_->UpdateRequest(*request);
  if (auto ok = base::http::CheckHeaders(request->headers); !ok) return base::Fail(ok.error());
  return request;
}

base::Result<base::http::Request> RequestBuilder::get(std::string_view url,
                                                      const HeaderMap* headers) const {
  return build("GET", url, std::nullopt, headers);
}
base::Result<base::http::Request> RequestBuilder::post(std::string_view url, Data data,
                                                       const HeaderMap* headers) const {
  return build("POST", url, data, headers);
}
base::Result<base::http::Request> RequestBuilder::put(std::string_view url, Data data,
                                                      const HeaderMap* headers) const {
  return build("PUT", url, data, headers);
}
base::Result<base::http::Request> RequestBuilder::patch(std::string_view url, Data data,
                                                        const HeaderMap* headers) const {
  return build("PATCH", url, data, headers);
}
base::Result<base::http::Request> RequestBuilder::delete_(std::string_view url,
                                                          const HeaderMap* headers) const {
  return build("DELETE", url, std::nullopt, headers);
}

}  // namespace plexo
