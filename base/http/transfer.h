#pragma once

// One hop of an exchange on one libcurl handle: a single request and its answer, with no
// redirect followed. Internal to Client, which owns the handles and the redirect loop.

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http/request.h"
#include "base/http/url.h"

namespace base::http {

struct Hop {
  std::string_view method;
  const ParsedURL* url = nullptr;      // must outlive the call
  const Headers* headers = nullptr;    // must outlive the call
  const std::string* body = nullptr;   // null: no body
  std::optional<std::chrono::milliseconds> timeout;  // what is left of the exchange's
  std::chrono::milliseconds connect_timeout{0};      // zero: libcurl's own
  std::string_view ca_file;
  std::size_t max_body = 0;  // a longer answer body fails the hop
};

// A session's libcurl handles: the transfer's, and the multi handle that drives it and keeps
// its connections.
struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

struct HopAnswer {
  Response response;
  std::string redirect_url;  // absolute target of a redirect's Location; empty: none
};

// Sends `hop` on `handles`, which keep their connections across calls. `set_up`: the handle
// is new or was used otherwise, so it is reset and given the options that every hop shares
// (the CA file included); else it holds them from an earlier hop, and only the hop's own
// options are set. The error means no answer; an answer whose body was cut off is an answer.
// `sent` runs once the request has gone out (or the transfer has ended first), on this
// thread, while the answer is awaited.
// No exception leaves a libcurl callback: a failure inside one (an answer body over
// `max_body`, memory that runs out) is kept, the transfer is aborted, and the hop fails with
// it; the handles stay usable for the next hop.
[[nodiscard]] Result<HopAnswer> Transfer(const Handles& handles, bool set_up, const Hop& hop,
                                         const std::function<void()>& sent);

// Tests only: replaces how a chunk of the answer body is appended, so that a failing
// allocation can be injected. Null restores the plain append. Not thread-safe with a running
// transfer.
using BodyAppend = void (*)(std::string& body, std::string_view chunk);
void SetBodyAppendForTest(BodyAppend append);

}  // namespace base::http
