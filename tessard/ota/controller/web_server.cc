/*
 * Serves HTTP routes over a ConnectionServer driven through httplib's server API. Add turns
 * ":name" patterns into regexes, records each method and pattern in routes_, and wraps the
 * handler. The wrapper turns the captures into PathParams and turns a failed result into a JSON
 * error answer. At construction an error handler is installed that uses routes_ to answer an
 * unmatched request with 404 or 405. Optional hooks add a printed request log, recovery from
 * exceptions and Basic authentication. ownAnswer and writeError leave the error text in a
 * thread_local for the logger, which prints it and clears it. Routes and hooks go in before Bind,
 * and Bind before Serve.
 */
#include "tessard/ota/controller/web_server.h"

#include <cerrno>
#include <exception>

#include <httplib.h>

#include "base/base64.h"
#include "base/clock.h"
#include "base/listen_address.h"
#include "base/log.h"
#include "base/percent_decode.h"
#include "base/stdout_lines.h"
#include "base/time_text.h"
#include "tessard/ota/controller/connection_server.h"

namespace tessard::ota {
namespace {

constexpr std::string_view kJsonType = "application/json";

// The error text of the request in hand, for its log line. httplib runs a request's hook,
// handler, error handler and logger on one pool thread, and gives the logger no other slot.
thread_local std::string requestError;

// One of the server's own answers: {"message":"<text>"}.
void ownAnswer(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(fmt::format(R"({{"message":"{}"}})", text), std::string(kJsonType));
  requestError = std::string(text);
}

void writeError(httplib::Response& res, const common::HttpError& error) {
  res.status = error.status;
  res.set_content(error.Json(), std::string(kJsonType));
  // The error's message becomes the log text, for example "required device euid" in error:[...].
  requestError = error.body.Error.Message;
}

// Only ASCII 'A' to 'Z' are folded: adding 32 maps each one to its lowercase letter.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// With prefix "/api", the paths "/api" and "/api/x" match but "/apix" does not. With prefix
// "/api/", any path starting with it matches.
bool underPrefix(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/' || prefix.ends_with('/');
}

std::string regexEscaped(std::string_view text) {
  // Each of these gets a backslash, so literal pattern text matches only itself: "/a.b" becomes
  // "/a\.b".
  static constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Returns the first pair whose decoded name equals key and whose value decodes, with "+" read as a
// blank. A pair whose value fails to decode is skipped, and the search goes on. A pair without "="
// has an empty value. No "?", an absent key and an empty value all give "".
std::string queryValue(std::string_view target, std::string_view key) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return "";
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // On the last pair amp is npos: substr(0, npos) takes the whole rest, and query is emptied to
    // end the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const auto name = base::PercentDecode(pair.substr(0, eq), base::PercentForm::kPlusIsBlank);
    if (!name || *name != key) continue;
    const auto value = base::PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1),
                                           base::PercentForm::kPlusIsBlank);
    if (value) return *value;
  }
  return "";
}

CompiledPattern compilePattern(std::string_view pattern) {
  CompiledPattern out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == ':') {
      // A name runs from ":" to the next "/" or the end. It becomes "([^/]*)", so an empty segment
      // still matches. Example: "/a.b/:x" gives "/a\.b/([^/]*)" with names {"x"}.
      const std::size_t end = std::min(pattern.find('/', i), pattern.size());
      out.names.emplace_back(pattern.substr(i + 1, end - i - 1));
      out.regex += "([^/]*)";
      i = end;
      continue;
    }
    const std::size_t next = std::min(pattern.find(':', i), pattern.size());
    out.regex += regexEscaped(pattern.substr(i, next - i));
    i = next;
  }
  return out;
}

// Walks the pattern and the path together, without a regex, to the same shape compilePattern
// builds. Trace: "/p/ota/:id/:ref" against "/p/ota/12". ":id" takes "12" up to the end, the
// pattern's next "/" finds nothing left, and the result is false.
bool matchesPattern(std::string_view pattern, std::string_view path) {
  std::size_t p = 0;
  std::size_t q = 0;
  while (p < pattern.size()) {
    if (pattern[p] == ':') {
      // A parameter takes everything up to the next "/" of the path, nothing included.
      p = std::min(pattern.find('/', p), pattern.size());
      q = std::min(path.find('/', q), path.size());
      continue;
    }
    if (q >= path.size() || pattern[p] != path[q]) return false;
    ++p;
    ++q;
  }
  // Rejects trailing text. For "/p/ota/12/7/x", ":ref" stops at the "/" before "x", so q is short
  // of the end.
  return q == path.size();
}

// The scheme is matched without regard to case, and the rest is base64-decoded. The split is at
// the first colon, so a password may contain colons. A short header, bad base64 or no colon gives
// nullopt.
std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header) {
  constexpr std::string_view kScheme = "Basic ";
  if (header.size() < kScheme.size() ||
      !equalsIgnoringCase(header.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  auto decoded = base::Base64Decode(header.substr(kScheme.size()));
  if (!decoded) return std::nullopt;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

WebServer::WebServer(ConnectionLimits limits)
    : server_(std::make_unique<ConnectionServer>(limits)) {
  // The handler captures this and reads routes_ at request time, so routes added later by Add
  // count.
  installErrorHandler();
}

WebServer::~WebServer() = default;

void WebServer::UseRequestLog() {
  server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // The time is taken when the line is written, which is after the answer has gone out.
    const std::string time =
        base::FormatRFC3339(base::InZone(base::SystemClock().Now(), base::Zone::Local()));
    base::Print("{} remote_ip:[{}], method:[{}], uri:[{}], status:[{}], error:[{}]\n", time,
                req.remote_addr, req.method, req.target, res.status, requestError);
    // Cleared so the next request on this pool thread starts empty; a successful request prints
    // error:[].
    requestError.clear();
  });
}

void WebServer::UseRecovery() {
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
        // An exception not derived from std::exception is logged under this text.
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        base::log::Logger().Error("Recovered from a failed request. [{}]", what);
        // Whatever the handler had written goes; the client never sees the exception.
        res.headers.clear();
        res.body.clear();
        ownAnswer(res, 500, "Internal Server Error");
      });
}

void WebServer::UseBasicAuth(std::string prefix, std::string realm, CredentialCheck check) {
  // This runs before route matching. Paths outside the prefix go on untouched. A missing or
  // malformed header gets 401 with the challenge. A check that returns an HttpError refuses with
  // that error. Otherwise routing goes on.
  server_->set_pre_routing_handler(
      [prefix = std::move(prefix), challenge = fmt::format("Basic realm=\"{}\"", realm),
       check = std::move(check)](const httplib::Request& req, httplib::Response& res) {
        using httplib::Server;
        if (!underPrefix(req.path, prefix)) return Server::HandlerResponse::Unhandled;
        const auto credentials = parseBasicAuthorization(req.get_header_value("Authorization"));
        if (!credentials) {
          res.set_header("WWW-Authenticate", challenge);
          ownAnswer(res, 401, "Unauthorized");
          return Server::HandlerResponse::Handled;
        }
        if (auto refused = check(credentials->user, credentials->password)) {
          writeError(res, *refused);
          return Server::HandlerResponse::Handled;
        }
        return Server::HandlerResponse::Unhandled;
      });
}

void WebServer::installErrorHandler() {
  using ErrorHandler = httplib::Server::HandlerWithResponse;
  server_->set_error_handler(
      ErrorHandler([this](const httplib::Request& req, httplib::Response& res) {
        // Answers with a body are the handlers' own (FAILED_RETRIEVE_FIRMWARE is a 404 too).
        if (!res.body.empty() || res.status != 404)
          return httplib::Server::HandlerResponse::Unhandled;
        std::string allowed;
        for (const Route& route : routes_) {
          // Collects the methods of routes whose pattern matches the path but whose method
          // differs. With GET and POST routes on "/x/:id", a PUT to "/x/1" yields "GET, POST".
          if (route.method == req.method || !matchesPattern(route.pattern, req.path)) continue;
          // A method already listed is skipped, so two matching GET routes add "GET" once.
          if (allowed.find(route.method) != std::string::npos) continue;
          allowed += (allowed.empty() ? "" : ", ") + route.method;
        }
        if (allowed.empty()) {
          ownAnswer(res, 404, "Not Found");
        } else {
          res.set_header("Allow", allowed);
          ownAnswer(res, 405, "Method Not Allowed");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
}

void WebServer::Add(std::string_view method, std::string_view pattern, RouteHandler handler) {
  CompiledPattern compiled = compilePattern(pattern);
  // Recorded before registration so the error handler can offer this route's method in a 405.
  routes_.push_back({std::string(method), std::string(pattern)});
  auto run = [names = std::move(compiled.names), handler = std::move(handler)](
                 const httplib::Request& req, httplib::Response& res) {
    PathParams params;
    // Capture 0 is the whole match, so name i takes capture i+1. The bound keeps the loop within
    // the captures httplib produced.
    for (std::size_t i = 0; i < names.size() && i + 1 < req.matches.size(); ++i) {
      params[names[i]] = req.matches[i + 1].str();
    }
    // A failed result is written as the error's status and JSON.
    if (auto answered = handler(req, res, params); !answered) writeError(res, answered.error());
  };
  if (method == "POST") {
    // The content-reader form runs before httplib reads a body: a POST with neither
    // Content-Length nor Transfer-Encoding would otherwise wait out the read time-out and
    // get 400. A body that is announced is read and dropped, so keep-alive stays in step.
    server_->Post(compiled.regex, [run](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
      // With neither header there is no body, so the reader is not called and no read waits.
      if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
        reader([](const char*, std::size_t) { return true; });
      }
      run(req, res);
    });
  } else {
    // Every method other than POST is registered as GET.
    server_->Get(compiled.regex, run);
  }
}

base::Result<int> WebServer::Bind(std::string_view address) {
  auto port = base::BindServer(*server_, address);
  // The backlog is widened only after a successful bind; an address with port 0 binds a free port,
  // which is returned.
  if (port) server_->WidenBacklog();
  return port;
}

bool WebServer::Serve() {
  errno = 0;
  return server_->listen_after_bind();
}

// This makes Serve return; the test Serving destructor calls it before joining its thread.
void WebServer::Stop() { server_->stop(); }

std::size_t WebServer::OpenConnections() const { return server_->OpenConnections(); }

void RouteGroup::GET(std::string_view pattern, RouteHandler handler) {
  // The prefix and pattern are joined as they stand, so the pattern supplies its own leading "/".
  server_.Add("GET", prefix_ + std::string(pattern), std::move(handler));
}

void RouteGroup::POST(std::string_view pattern, RouteHandler handler) {
  server_.Add("POST", prefix_ + std::string(pattern), std::move(handler));
}

}  // namespace tessard::ota
