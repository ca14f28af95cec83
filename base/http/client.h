#pragma once

// Client: the HTTP transport of the code base, over libcurl. Send() carries one Request to its
// final answer:
//   - redirects (301, 302, 303 as GET without body; 307, 308 with method and body) are
//     followed here, at most `max_redirects` hops; on a hop to another scheme, host or port
//     the credential headers (Authorization, Cookie, client_id, client_secret) are dropped;
//   - `timeout` bounds the whole exchange, every hop together; zero means none;
//   - only http and https are spoken; TLS peers and host names are always verified;
//   - the request goes out with exactly its own header lines (empty values included) plus
//     Host and a body's Content-Length: no Accept, Expect, Content-Type or cookie of
//     libcurl's own;
//   - the answer carries the final header block only, and a body cut off by a failed
//     connection comes back with the bytes read, marked `body_cut_short`;
//   - an answer body longer than `max_body` ends the exchange with an error ("answer body
//     larger than N bytes"), so a peer that streams for ever cannot exhaust the memory.
// Send's error means "no answer": the request was refused before sending (see CheckRequest),
// or the connection, TLS, the time-out or a redirect failed. The error text never holds a
// header value or a URL's password.
//
// Thread safety: Send() may be called from any number of threads at once. Each call takes
// a libcurl handle from the client's cache (or makes one) and returns it afterwards, so
// connections are kept alive and reused across calls. A thread that sends many requests
// (a pool's worker) does better with a Session of its own: the same handle, and so the same
// connection, every time, where the cache would hand handles from thread to thread. Destroy
// the client only when no Send runs. The process-wide set-up (curl_global_init, SIGPIPE ignored) happens once, in the
// first Client's constructor or in Init(), whichever comes first.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/http/request.h"

namespace base::http {

// Returned (wrapped) when a chain of redirects is longer than the client follows.
inline const Error ErrorTooManyRedirects("too many redirects");
// Returned (wrapped) for a URL or redirect whose scheme is neither http nor https.
inline const Error ErrorUnsupportedScheme("unsupported protocol scheme");

// The process-wide set-up of libcurl, ignoring SIGPIPE as its handles run without signals.
// Call it in main before any thread starts; later calls do nothing.
void Init();

// The largest answer body a client takes unless told otherwise.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{64} << 20;

struct ClientOptions {
  std::chrono::milliseconds timeout{0};  // the overall bound of one Send; zero: none
  // The bound of each connection's set-up (TCP, TLS) inside that; zero: libcurl's own.
  std::chrono::milliseconds connect_timeout{0};
  int max_redirects = 10;
  std::size_t max_body = kDefaultMaxBody;  // bytes of one answer body, at most
  // A PEM file of the certificates to trust in place of the system's; empty: the system's.
  // Verification itself cannot be switched off.
  std::string ca_file{};
};

// A task for the time an exchange waits for its answer (see Client::Send); may be empty.
using WhileWaiting = std::function<void()>;

// One libcurl handle with its open connections. Used by one thread at a time; movable.
class Session {
 public:
  Session();
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

 private:
  friend class Client;
  void* curl_;   // CURL*, or null when moved from or when libcurl had no memory
  void* multi_;  // CURLM*, which drives curl_ and keeps its connections; null as curl_
  // The CA file of the client whose fixed options the handle holds; empty: none set yet.
  std::optional<std::string> set_up_for_ca_;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] Result<Response> Send(const Request& request) const;
  // The same on `session`'s handle, which must not be in use by another thread. `waiting`,
  // when given, runs once on the calling thread: as soon as the request has gone out, while
  // its answer is awaited, or at the latest before Send returns. Whatever it costs is then
  // hidden in the service's time to answer.
  [[nodiscard]] Result<Response> Send(const Request& request, Session& session,
                                      const WhileWaiting& waiting = {}) const;

  [[nodiscard]] const ClientOptions& Options() const { return options_; }

 private:
  Session take() const;
  void give(Session session) const;

  const ClientOptions options_;
  mutable std::mutex mu_;  // guards idle_
  mutable std::vector<Session> idle_;
};

}  // namespace base::http
