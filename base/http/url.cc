/*
 * Wraps libcurl's URL parser: Parse keeps the given text beside a CURLU handle that it owns, and
 * GetOrigin reads parts back from that handle. CheckURL and OriginOf parse anew on each call, and
 * the parse error text passes the URL through RedactURL.
 */
#include "base/http/url.h"

#include <curl/curl.h>

#include <memory>

namespace base::http {
namespace {

struct PartDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// Any failure or missing part gives an empty string; the unique_ptr frees libcurl's copy with
// curl_free once it has been copied into the result.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, PartDeleter> owned(raw);
  return std::string(raw);
}

std::string lowerCase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

void ParsedURL::Deleter::operator()(void* handle) const {
  curl_url_cleanup(static_cast<CURLU*>(handle));
}

Result<ParsedURL> ParsedURL::Parse(std::string_view url) {
  // A text with an embedded NUL would be cut short by the C interface; refuse it whole.
  if (url.find('\0') != std::string_view::npos) {
    return Fail(Error("invalid URL: it holds a NUL byte"));
  }
  // The object owns the handle from here, so each early return below frees it.
  ParsedURL parsed(curl_url(), std::string(url));
  if (parsed.Handle() == nullptr) return Fail(Error("out of memory parsing URL"));
  CURLUcode rc = curl_url_set(static_cast<CURLU*>(parsed.Handle()), CURLUPART_URL,
                              parsed.text_.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) {
    return Fail(Errorf("invalid URL {:?}: {}", RedactURL(url), curl_url_strerror(rc)));
  }
  return parsed;
}

Origin ParsedURL::GetOrigin() const {
  auto* u = static_cast<CURLU*>(Handle());
  Origin o;
  o.scheme = lowerCase(part(u, CURLUPART_SCHEME));
  o.host = lowerCase(part(u, CURLUPART_HOST));
  std::string port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  o.port = port.empty() ? 0 : std::stoi(port);
  return o;
}

Status CheckURL(std::string_view url) {
  auto parsed = ParsedURL::Parse(url);
  if (!parsed) return Fail(parsed.error());
  return Ok();
}

Result<Origin> OriginOf(std::string_view url) {
  auto parsed = ParsedURL::Parse(url);
  if (!parsed) return Fail(parsed.error());
  return parsed->GetOrigin();
}

std::string RedactURL(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::size_t authority = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view auth = url.substr(authority, authority_end - authority);
  // rfind takes the last "@" of the authority and find the first ":" before it, so
  // "ops:p@ss:w@rd@h" keeps "ops:" and "@h" and masks everything between.
  std::size_t at = auth.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::size_t colon = auth.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority + colon + 1));
  out += "xxxxx";
  out += url.substr(authority + at);
  return out;
}

}  // namespace base::http
