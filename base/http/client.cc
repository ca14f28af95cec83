#include "base/http/client.h"

#include <curl/curl.h>

#include <csignal>
#include <optional>
#include <utility>

#include "base/http/transfer.h"
#include "base/http/url.h"

namespace base::http {
namespace {

using Clock = std::chrono::steady_clock;

// The headers that carry a credential; they never follow a redirect to another origin.
constexpr std::string_view kCredentialHeaders[] = {"Authorization", "Cookie", "client_id",
                                                   "client_secret"};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Refuses a URL about to be sent unless it speaks http or https. The URL has been parsed
// already, so its scheme is the text before the first colon; reading it there saves
// libcurl's allocating part getter.
Status checkScheme(std::string_view url) {
  std::string scheme(url.substr(0, url.find(':')));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "http" && scheme != "https") {
    return Fail(Error::Wrap(fmt::format("scheme {:?}", scheme), ErrorUnsupportedScheme));
  }
  return Ok();
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Handles run with CURLOPT_NOSIGNAL, so a peer that closes mid-write would otherwise end
    // the process through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

namespace {

void release(void*& curl, void*& multi) {
  if (curl != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl));
  if (multi != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi));
  curl = nullptr;
  multi = nullptr;
}

}  // namespace

Session::Session() {
  Init();
  curl_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (curl_ == nullptr || multi_ == nullptr) release(curl_, multi_);
}

Session::~Session() { release(curl_, multi_); }

Session::Session(Session&& other) noexcept
    : curl_(std::exchange(other.curl_, nullptr)),
      multi_(std::exchange(other.multi_, nullptr)),
      set_up_for_ca_(std::exchange(other.set_up_for_ca_, std::nullopt)) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    release(curl_, multi_);
    curl_ = std::exchange(other.curl_, nullptr);
    multi_ = std::exchange(other.multi_, nullptr);
    set_up_for_ca_ = std::exchange(other.set_up_for_ca_, std::nullopt);
  }
  return *this;
}

Client::Client(ClientOptions options) : options_(std::move(options)) { Init(); }

Client::~Client() = default;

Session Client::take() const {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      Session s = std::move(idle_.back());
      idle_.pop_back();
      return s;
    }
  }
  return Session();
}

void Client::give(Session session) const {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(session));
}

Result<Response> Client::Send(const Request& request) const {
  Session session = take();
  auto answer = Send(request, session);
  give(std::move(session));
  return answer;
}

Result<Response> Client::Send(const Request& request, Session& session,
                              const WhileWaiting& waiting) const {
  // However Send ends, the task has run.
  struct RunOnce {
    const WhileWaiting& task;
    bool done = false;
    void operator()() {
      if (done || !task) return;
      done = true;
      task();
    }
    ~RunOnce() { (*this)(); }
  } run_waiting{waiting};

  // CheckRequest, with the URL parsed once for both the check and the transfer.
  if (auto ok = CheckMethodAndHeaders(request); !ok) return Fail("invalid request", ok.error());
  const ParsedURL* parsed = request.parsed_url.get();
  std::optional<ParsedURL> hop_url;  // a parse of our own: of a changed URL, then of redirects
  if (parsed == nullptr || parsed->Text() != request.url) {
    auto own = ParsedURL::Parse(request.url);
    if (!own) return Fail("invalid request", own.error());
    parsed = &hop_url.emplace(std::move(*own));
  }
  if (session.curl_ == nullptr) return Fail(Error("failed create libcurl handle"));

  std::optional<Clock::time_point> deadline;
  if (options_.timeout.count() > 0) deadline = Clock::now() + options_.timeout;

  std::string method = request.method;
  const std::string* body = request.body ? &*request.body : nullptr;
  const Headers* headers = &request.headers;
  std::optional<Headers> stripped;  // the headers without credentials, once the origin changed

  for (int redirects = 0;; ++redirects) {
    if (auto ok = checkScheme(parsed->Text()); !ok) return Fail(ok.error());
    Hop hop{.method = method, .url = parsed, .headers = headers, .body = body, .timeout = {},
            .connect_timeout = options_.connect_timeout, .ca_file = options_.ca_file,
            .max_body = options_.max_body};
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        return Fail(Errorf("timed out after {} ms", options_.timeout.count()));
      }
      hop.timeout = left;
    }
    // A handle keeps the options that never change from one hop to the next; it is set up
    // afresh only when new or when it last served a client that trusts other certificates.
    const bool set_up = !session.set_up_for_ca_ || *session.set_up_for_ca_ != options_.ca_file;
    const Handles handles{.easy = static_cast<CURL*>(session.curl_),
                          .multi = static_cast<CURLM*>(session.multi_)};
    auto answer = Transfer(handles, set_up, hop, [&] { run_waiting(); });
    if (set_up) session.set_up_for_ca_ = options_.ca_file;
    if (!answer) return Fail(answer.error());
    if (!isRedirect(answer->response.status) || answer->redirect_url.empty()) {
      return std::move(answer->response);
    }
    if (redirects == options_.max_redirects) {
      return Fail(fmt::format("stopped after {} redirects", redirects), ErrorTooManyRedirects);
    }
    auto to = ParsedURL::Parse(answer->redirect_url);
    if (!to) return Fail("invalid redirect", to.error());
    // Origins are compared only here: most exchanges see no redirect.
    if (!stripped && parsed->GetOrigin() != to->GetOrigin()) {
      stripped = *headers;
      for (std::string_view name : kCredentialHeaders) stripped->Remove(name);
      headers = &*stripped;
    }
    int status = answer->response.status;
    if ((status == 301 || status == 302 || status == 303) && method != "HEAD") {
      method = "GET";
      body = nullptr;
    }
    parsed = &hop_url.emplace(std::move(*to));
  }
}

}  // namespace base::http
