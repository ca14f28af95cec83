#include "base/http/transfer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace base::http {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::atomic<BodyAppend> body_append_for_test{nullptr};

// What the header callback gathers; reset at every status line, so only the last block stays.
struct HeadState {
  int status = 0;
  std::vector<Headers::Line> lines;
  bool complete = false;  // the blank line after a final (non-1xx) block was seen
};

// What both callbacks of one hop work on. A callback that cannot go on keeps the reason in
// `failure` and returns a short count, which makes libcurl abort the transfer: an exception
// must never unwind through libcurl, which would leave the handle attached to its multi.
struct HopState {
  HeadState head;
  std::string* body = nullptr;
  std::size_t max_body = 0;
  std::optional<std::string> failure;
};

void readHeaderLine(HeadState* head, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    head->status = 0;
    head->lines.clear();
    head->complete = false;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), head->status);
    }
  } else if (trim(line).empty()) {
    head->complete = head->status >= 200;
  } else if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the value before it.
    if (!head->lines.empty()) {
      head->lines.back().second += ' ';
      head->lines.back().second += trim(line);
    }
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    head->lines.emplace_back(std::string(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
  }
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* state = static_cast<HopState*>(user);
  try {
    readHeaderLine(&state->head, std::string_view(data, size * n));
  } catch (const std::exception&) {
    state->failure = "out of memory reading the answer's head";
    return 0;
  }
  return size * n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* state = static_cast<HopState*>(user);
  const std::size_t len = size * n;
  if (len > state->max_body - std::min(state->max_body, state->body->size())) {
    state->failure = fmt::format("answer body larger than {} bytes", state->max_body);
    return 0;
  }
  try {
    if (BodyAppend append = body_append_for_test.load(std::memory_order_relaxed)) {
      append(*state->body, std::string_view(data, len));
    } else {
      state->body->append(data, len);
    }
  } catch (const std::exception&) {
    state->failure = "out of memory reading the answer body";
    return 0;
  }
  return len;
}

// The header list as libcurl takes it. An empty value must be written "Name;": libcurl reads
// "Name:" as "remove your own header of that name" and sends nothing. Headers that libcurl
// would otherwise add by itself are switched off with exactly that form.
Result<Slist> headerList(const Headers& headers) {
  Slist list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  std::string line;  // one buffer for every line: libcurl copies each
  for (const auto& [name, value] : headers.Lines()) {
    std::string_view v = trim(value);
    line.assign(name);
    if (v.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += v;
    }
    if (!append(line)) return Fail(Error("out of memory building headers"));
  }
  for (const char* own : {"Accept", "Expect", "Content-Type"}) {
    if (headers.Has(own) || append(std::string(own) + ":")) continue;
    return Fail(Error("out of memory building headers"));
  }
  return list;
}

// The options every hop of a handle shares.
void setUp(CURL* h, const std::string& ca) {
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
}

// Runs the transfer of `h` on `multi` to its end, calling `sent` once the first step has
// written the request (a reused connection takes one step; a new one takes more, and then
// the task waits no longer than the connection's set-up).
CURLcode perform(CURL* h, CURLM* multi, const std::function<void()>& sent) {
  if (curl_multi_add_handle(multi, h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  // Detached however this ends, a throwing `sent` included: an attached handle refuses every
  // later transfer.
  struct Detach {
    CURL* h;
    CURLM* multi;
    ~Detach() { curl_multi_remove_handle(multi, h); }
  } detach{h, multi};
  CURLcode rc = CURLE_OK;
  bool done = false;
  bool ran = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (!ran) {
      ran = true;
      sent();
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        rc = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (mc != CURLM_OK) {
      rc = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_RECV_ERROR;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
  }
  return rc;
}

}  // namespace

void SetBodyAppendForTest(BodyAppend append) { body_append_for_test.store(append); }

Result<HopAnswer> Transfer(const Handles& handles, bool set_up, const Hop& hop,
                           const std::function<void()>& sent) {
  CURL* h = handles.easy;
  auto list = headerList(*hop.headers);
  if (!list) return Fail(list.error());
  std::string method(hop.method);
  char error_text[CURL_ERROR_SIZE] = {0};
  HopAnswer answer;
  HopState state{.head = {}, .body = &answer.response.body, .max_body = hop.max_body,
                 .failure = {}};
  HeadState& head = state.head;
  head.lines.reserve(8);

  if (set_up) setUp(h, std::string(hop.ca_file));
  // Every option a hop sets is set on every hop, so nothing of the one before stays.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // The URL as parsed by the caller: libcurl takes the handle and parses nothing again.
  curl_easy_setopt(h, CURLOPT_CURLU, static_cast<CURLU*>(hop.url->Handle()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, hop.timeout ? static_cast<long>(hop.timeout->count()) : 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(hop.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list->get());
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  if (hop.body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
  }
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());

  CURLcode rc = perform(h, handles.multi, sent);
  // The handle goes back to a cache: leave it pointing at nothing of this frame.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);

  if (state.failure) return Fail(Error(std::move(*state.failure)));
  if (rc != CURLE_OK && !head.complete) {
    std::string why = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return Fail(Error(std::move(why)));
  }
  // libcurl takes a head cut off by the peer's close for an answer; it is none.
  if (!head.complete) return Fail(Error("connection closed inside the answer's head"));
  // A failure after a complete head is a body cut short; the bytes read are the body.
  answer.response.status = head.status;
  answer.response.body_cut_short = rc != CURLE_OK;
  answer.response.headers = Headers(std::move(head.lines));
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    answer.redirect_url = location;
  }
  return answer;
}

}  // namespace base::http
