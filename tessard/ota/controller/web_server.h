#pragma once

// WebServer: the HTTP server of mode "ota", on cpp-httplib, with what the device API needs
// of a web framework: route patterns with ":name" path parameters, a Basic authentication
// hook in front of a path prefix, a request log on standard output, recovery from handler
// exceptions, and answers of its own for unknown paths (404) and other methods (405).
//
//   WebServer e;
//   e.UseRequestLog();                     // only for the log format "pretty"
//   e.UseRecovery();
//   RouteGroup group(e, "/nb-iot/device/v1");
//   e.UseBasicAuth(group.Prefix(), "Restricted", validator);
//   group.GET("/ota/check/:euid", handler);
//   auto port = e.Bind(":10080");          // then e.Serve() blocks
//
// A handler writes its answer into the response, or returns a common::HttpError, which the
// server writes as JSON. Its error text (and that of the server's own answers) goes into the
// request log line: "<time> remote_ip:[..], method:[..], uri:[..], status:[..], error:[..]".
// Routes are matched in the order they were added, against the whole percent-decoded path.
//
// Threads: each connection is served on a thread of its own (ConnectionServer: slow devices
// cost a connection each, a head must arrive within a minute, and beyond 10,000 connections new
// ones are refused with 503), each request's handler, hook and log line on its connection's
// thread. Set everything up before Bind; Stop may be called from any thread.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tessard/common/error_body.h"
#include "tessard/ota/controller/connection_limits.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tessard::ota {

class ConnectionServer;

using PathParams = std::map<std::string, std::string, std::less<>>;
// Nothing when the handler wrote its answer; else the error answer to write.
using HandlerResult = std::expected<void, common::HttpError>;
using RouteHandler =
    std::function<HandlerResult(const httplib::Request&, httplib::Response&, const PathParams&)>;
// The credentials' check of UseBasicAuth: nothing lets the request through.
using CredentialCheck = std::function<std::optional<common::HttpError>(std::string_view user,
                                                                       std::string_view password)>;

// A route pattern as a regular expression: each ":word" segment part becomes "([^/]*)" (an
// empty value matches too), everything else stands for itself.
struct CompiledPattern {
  std::string regex;
  std::vector<std::string> names;
};
[[nodiscard]] CompiledPattern compilePattern(std::string_view pattern);
// Whether `path` matches `pattern` as the expression of compilePattern does.
[[nodiscard]] bool matchesPattern(std::string_view pattern, std::string_view path);

// User name and password of an "Authorization: Basic ..." value, split at the first ":";
// none for another scheme, bad base64 or no ":".
struct BasicCredentials {
  std::string user;
  std::string password;
};
[[nodiscard]] std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header);

// The first value of `key` in the query of a request target ("/p?a=1&b=x+y"), URL-decoded
// ("+" is a blank, as in forms); empty when missing. Pairs with a broken escape are skipped.
[[nodiscard]] std::string queryValue(std::string_view target, std::string_view key);

class WebServer {
 public:
  explicit WebServer(ConnectionLimits limits = {});
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer();

  // One line per request on standard output, written once the answer is.
  void UseRequestLog();
  // An exception out of a handler is logged and answered 500 without its text.
  void UseRecovery();
  // Every request to `prefix` or below it needs Basic credentials that `check` lets through:
  // without them 401 with the challenge for `realm`, before any routing or body read.
  void UseBasicAuth(std::string prefix, std::string realm, CredentialCheck check);

  // `pattern` is a whole path pattern. POST handlers run before any body is read; a body is
  // then read and dropped, so that requests without one are not waited for.
  void Add(std::string_view method, std::string_view pattern, RouteHandler handler);

  // Binds `address` (base/listen_address.h); the port.
  [[nodiscard]] base::Result<int> Bind(std::string_view address);
  // Serves until Stop; false (errno set) when serving failed.
  bool Serve();
  void Stop();
  // The device connections open now.
  [[nodiscard]] std::size_t OpenConnections() const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
  };
  void installErrorHandler();

  std::unique_ptr<ConnectionServer> server_;
  std::vector<Route> routes_;
};

// The routes of one path prefix.
class RouteGroup {
 public:
  RouteGroup(WebServer& server, std::string prefix) : server_(server), prefix_(std::move(prefix)) {}

  void GET(std::string_view pattern, RouteHandler handler);
  void POST(std::string_view pattern, RouteHandler handler);
  [[nodiscard]] const std::string& Prefix() const { return prefix_; }

 private:
  WebServer& server_;
  std::string prefix_;
};

}  // namespace tessard::ota
