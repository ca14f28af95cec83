#pragma once

// One hop of an exchange on one libcurl handle: a single request and its answer, with no
// redirect followed. Internal to Client, which owns the handles and the redirect loop.

#include <curl/curl.h>

#include <chrono>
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

struct HopAnswer {
  Response response;
  std::string redirect_url;  // absolute target of a redirect's Location; empty: none
};

// Sends `hop` on `handle`, which keeps its connections across calls. `set_up`: the handle
// is new or was used otherwise, so it is reset and given the options that every hop shares
// (the CA file included); else it holds them from an earlier hop, and only the hop's own
// options are set. The error means no answer; an answer whose body was cut off is an answer.
[[nodiscard]] Result<HopAnswer> Transfer(CURL* handle, bool set_up, const Hop& hop);

}  // namespace base::http
