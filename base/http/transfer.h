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
  std::string_view ca_file;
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
[[nodiscard]] Result<HopAnswer> Transfer(const Handles& handles, bool set_up, const Hop& hop,
                                         const std::function<void()>& sent);

}  // namespace base::http
