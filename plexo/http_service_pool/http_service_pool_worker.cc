// The worker loop of HttpServicePool: one request at a time off the work queue, all its
// attempts, and exactly one reply.

#include <cassert>
#include <exception>

#include "base/http/url.h"
#include "plexo/http_service_pool/http_service_pool.h"

namespace plexo {
namespace {

namespace log = base::log;

enum class Kind { kGet, kPost, kPut, kPatch, kDelete };

Kind kindOf(const IWebRequest& r) {
  if (dynamic_cast<const PostRequest*>(&r) != nullptr) return Kind::kPost;
  if (dynamic_cast<const PutRequest*>(&r) != nullptr) return Kind::kPut;
  if (dynamic_cast<const PatchRequest*>(&r) != nullptr) return Kind::kPatch;
  if (dynamic_cast<const DeleteRequest*>(&r) != nullptr) return Kind::kDelete;
  return Kind::kGet;
}

std::string_view lowerMethod(Kind kind) {
  switch (kind) {
    case Kind::kGet: return "get";
    case Kind::kPost: return "post";
    case Kind::kPut: return "put";
    case Kind::kPatch: return "patch";
    case Kind::kDelete: return "delete";
  }
  return "get";
}

RequestBuilder::Data dataOf(const IWebRequest& r) {
  auto* with_body = dynamic_cast<const BodyRequest*>(&r);
  return with_body != nullptr ? with_body->Data : std::nullopt;
}

void logBuildFailure(const log::Logger& l, const log::Field& worker, Kind kind,
                     const base::Error& e) {
  switch (kind) {
    case Kind::kGet: l.Error({worker}, "Could not create GET request. [{}]", e); return;
    case Kind::kPost: l.Error({worker}, "Could not create POST request. [{}]", e); return;
    case Kind::kPut: l.Error({worker}, "Could not create PUT request. [{}]", e); return;
    case Kind::kPatch: l.Error({worker}, "Could not create PATCH request. [{}]", e); return;
    case Kind::kDelete: l.Error({worker}, "Could not create DELETE request. [{}]", e); return;
  }
}

}  // namespace

void HttpServicePool::httpServicePoolWorkerRun(int w) {
  log_.Debug({log::Int(workerField_, w)}, "Running worker {} {}", w, fmt::ptr(&work));
  // A caller's wake-up costs the waker a system call, on a virtual host about as long as a
  // tenth of a loopback exchange; this thread makes it while its next answer is awaited,
  // or before it waits for work.
  ReplyQueue::Wake owed;
  while (auto next = work.Take(w, [&] { owed.Now(); })) owed = serve(w, **next, std::move(owed));
}

void HttpServicePool::loginStep(int w, ReplyQueue::Wake& owed) {
  if (!loginProvider || loginProvider->Authenticated()) return;
  owed.Now();  // a login may wait for another worker's, and makes an exchange of its own
  log_.Debug("{} - Login required for this pool. Attempting now.", w);
  std::lock_guard lock(authLock);
  if (loginProvider->Authenticated()) {
    log_.Debug("{} - Already authenticated. We can continue.", w);
    return;
  }
  // A failed login is not the caller's reply: the attempt goes out without a credential
  // and the service's answer decides.
  (void)loginProvider->Login(Settings.Username, Settings.Password);
}

ReplyQueue::Wake HttpServicePool::serve(int w, IWebRequest& request, ReplyQueue::Wake owed) {
  base::http::Session& session = sessions_[static_cast<std::size_t>(w)];
  const int attempts = request.Retries() > 0 ? request.Retries() : kDefaultAttempts;
  const std::string url = fmt::format("{}{}", Settings.URL, request.Path());
  for (int i = 0; i < attempts; ++i) {
    Reply reply;
    try {
      reply = attempt(w, request, url, i + 1 < attempts, session, owed);
    } catch (const std::exception& e) {
      // Whatever a provider or the transport throws ends this request, never the worker.
      // Logged URLs never show the password of a base URL's user information.
      log_.Error({log::Int(workerField_, w)}, "Request @ [{}] failed. [{}]",
                 base::http::RedactURL(url), e.what());
      reply = ServiceError::Local(kCodeNoAnswer);
    } catch (...) {
      log_.Error({log::Int(workerField_, w)}, "Request @ [{}] failed. [unknown exception]",
                 base::http::RedactURL(url));
      reply = ServiceError::Local(kCodeNoAnswer);
    }
    if (reply) return request.Response().PutQuietly(std::move(reply));
  }
  // The last attempt always replies.
  assert(false && "no reply after the last attempt");
  return request.Response().PutQuietly(ServiceError::Local(kCodeNoAnswer));
}

Reply HttpServicePool::attempt(int w, const IWebRequest& request, std::string_view url,
                               bool more_left, base::http::Session& session,
                               ReplyQueue::Wake& owed) {
  const log::Field worker = log::Int(workerField_, w);
  const Kind kind = kindOf(request);
  loginStep(w, owed);

  base::Result<base::http::Request> built = [&] {
    switch (kind) {
      case Kind::kGet: return builder_.get(url, request.Headers());
      case Kind::kPost: return builder_.post(url, dataOf(request), request.Headers());
      case Kind::kPut: return builder_.put(url, dataOf(request), request.Headers());
      case Kind::kPatch: return builder_.patch(url, dataOf(request), request.Headers());
      case Kind::kDelete: return builder_.delete_(url, request.Headers());
    }
    return builder_.get(url, request.Headers());
  }();
  if (!built) {
    logBuildFailure(log_, worker, kind, built.error());
    return ServiceError::Local(kCodeNotBuilt);
  }

  auto answer = client.Send(*built, session, [&] { owed.Now(); });
  if (!answer) {
    log_.Error({worker}, "Could not 'do' request @ [{}]. [{}]", lowerMethod(kind),
               answer.error());
    return ServiceError::Local(kCodeNoAnswer);
  }

  const int status = answer->status;
  if (status >= 200 && status <= 210) {
    return std::make_unique<WebResponse>(std::move(answer->body), status,
                                         std::move(answer->headers));
  }
  const std::string shown = base::http::RedactURL(url);
  if (status == 401) {
    log_.Error({worker},
               "Unauthorized response received. Invalidating loginProvider if present. [{}] - "
               "Response body [{}]",
               shown, answer->body);
    if (loginProvider && more_left) {
      loginProvider->Unauthorized();
      return nullptr;
    }
    return std::make_unique<WebResponse>(std::move(answer->body), status,
                                         std::move(answer->headers));
  }
  if (status == 404) {
    log_.Debug("{} - Resource @ [{}] not found", w, shown);
    return std::make_unique<WebResponse>(std::move(answer->body), status,
                                         std::move(answer->headers));
  }
  log_.Error({worker}, "Response to [{}] NOT successful. Response body [{}]", shown,
             answer->body);
  return std::make_unique<ServiceError>(status, std::move(answer->body),
                                        std::move(answer->headers));
}

}  // namespace plexo
