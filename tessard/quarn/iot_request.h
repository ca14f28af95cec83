#pragma once

// The one request pattern of QuarnIotService, for all its operations: the path under
// "/quarnservice/iot" with outside texts escaped, one pool request with its attempt count,
// the rule that only 200 succeeds, and the decoding of the envelope and of list pages.
// Plain functions; thread-safe as the pool is.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "base/log.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "tessard/dto/envelope.h"
#include "tessard/dto/ota.h"

namespace tessard::quarn {

inline constexpr std::string_view kPathPrefix = "/quarnservice/iot";
inline constexpr int kAttempts = 3;

// The loggers of the client: "quarn-iot" for everything but list pages, "pagination".
[[nodiscard]] const base::log::Logger& iotLog();
[[nodiscard]] const base::log::Logger& paginationLog();

// kPathPrefix followed by `rest`, the operation's path (and query), already escaped.
[[nodiscard]] std::string IotPath(std::string_view rest);

// A text as one path segment, a text as a query value.
[[nodiscard]] std::string Segment(std::string_view text);
[[nodiscard]] std::string QueryValue(std::string_view text);

enum class Method { kGet, kPost, kPut };

// One request: everything the pool appends to its base URL, and what goes with it.
struct IotRequest {
  Method method = Method::kGet;
  std::string path{};  // kPathPrefix, then the operation's path and query, escaped
  std::optional<std::string> body{};  // absent: none
  plexo::HeaderMap headers{};
  int attempts = kAttempts;
};

// Sends the request through the pool and waits for its reply.
[[nodiscard]] plexo::Reply Send(plexo::HttpServicePool& pool, const IotRequest& request);

// For operations that read no data: the reply when it is a 200, else `otherCodes`.
[[nodiscard]] base::Result<plexo::Reply> Exchange(plexo::HttpServicePool& pool,
                                                  const IotRequest& request,
                                                  const base::Error& otherCodes);

inline constexpr std::string_view kSentLine = "Successfully sent message to quarn server...";

// For reports that read no data: Exchange, then `successLine` at debug level on a 200.
[[nodiscard]] base::Status Deliver(plexo::HttpServicePool& pool, const IotRequest& request,
                                   const base::Error& otherCodes,
                                   std::string_view successLine = kSentLine);

// The envelope's "result" in the body of `reply`, null when it is missing or null. A body
// that does not decode as the envelope is logged and its error wrapped in `context`.
[[nodiscard]] base::Result<base::json::Value> ResultOf(const plexo::IWebResponse& reply,
                                                       std::string_view context);

// For operations that read data: Exchange, then ResultOf.
[[nodiscard]] base::Result<base::json::Value> FetchResult(plexo::HttpServicePool& pool,
                                                          const IotRequest& request,
                                                          const base::Error& otherCodes,
                                                          std::string_view context);

// The list page in a non-null "result", read strictly: a "result" that is no object, or
// whose count, limit or offset is no integer, is logged and fails wrapped in
// "failed unmarshal pagination list".
[[nodiscard]] base::Result<dto::PaginationList> ReadPage(const base::json::Value& result);

// The links of a page, read strictly; failures are logged and wrapped in
// "failed unmarshal pagination items".
[[nodiscard]] base::Result<std::vector<dto::ScheduleOtaLink>> ReadLinks(
    const dto::PaginationList& page);

}  // namespace tessard::quarn
