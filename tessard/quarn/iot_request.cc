/*
 * Carries out each request of the IoT client in one pattern. It builds the escaped path under
 * kPathPrefix and hands the request to the pool with its attempt count. Any status but 200 becomes
 * the caller's error. It then decodes the envelope's result and, for list operations, the page and
 * its links. Send picks the pool method, and Exchange adds the 200 rule. Deliver and FetchResult
 * build on Exchange for reports and reads. ReadPage and ReadLinks decode a result further, logging
 * each decoding failure once at error level and returning it wrapped in a context text.
 */
#include "tessard/quarn/iot_request.h"

#include "base/http/form.h"
#include "base/http/path.h"
#include "base/json/read.h"
#include "tessard/quarn/quarn_iot_service.h"

namespace tessard::quarn {

namespace json = base::json;

// A function-local static, so the logger is built on first use and shared afterwards; since C++11
// the initialisation of such a static is thread-safe.
const base::log::Logger& iotLog() {
  static const base::log::Logger logger = base::log::Module("quarn-iot");
  return logger;
}

const base::log::Logger& paginationLog() {
  static const base::log::Logger logger = base::log::Module("pagination");
  return logger;
}

std::string IotPath(std::string_view rest) {
  std::string out(kPathPrefix);
  out += rest;
  return out;
}

// The two escapes differ. Going by the fixture's expected texts, a blank becomes "%20" in a
// segment but "+" in a query value, while "/", "?" and "#" are escaped in both.
std::string Segment(std::string_view text) { return base::http::PathSegmentEscape(text); }

std::string QueryValue(std::string_view text) { return base::http::FormEscape(text); }

plexo::Reply Send(plexo::HttpServicePool& pool, const IotRequest& request) {
  const plexo::HttpServicePool::Data body =
      request.body ? plexo::HttpServicePool::Data(*request.body) : std::nullopt;
  // Only POST and PUT pass the body on; a GET sends none even when request.body is set.
  switch (request.method) {
    case Method::kGet:
      return pool.GetWithRetries(request.path, request.headers, request.attempts);
    case Method::kPost:
      return pool.PostWithRetries(request.path, body, request.headers, request.attempts);
    case Method::kPut:
      return pool.PutWithRetries(request.path, body, request.headers, request.attempts);
  }
  // Reached only for a value outside the three enumerators, since the switch returns for each of
  // them.
  return plexo::ServiceError::Local(plexo::kCodeNotBuilt);
}

base::Result<plexo::Reply> Exchange(plexo::HttpServicePool& pool, const IotRequest& request,
                                    const base::Error& otherCodes) {
  plexo::Reply reply = Send(pool, request);
  // Any other status, 201 and 204 included, yields otherCodes alone: the reply's code and body are
  // dropped and nothing is logged here.
  if (reply->Code() != 200) return base::Fail(otherCodes);
  return reply;
}

base::Status Deliver(plexo::HttpServicePool& pool, const IotRequest& request,
                     const base::Error& otherCodes, std::string_view successLine) {
  auto reply = Exchange(pool, request, otherCodes);
  if (!reply) return base::Fail(reply.error());
  iotLog().Debug(successLine);
  return base::Ok();
}

base::Result<json::Value> FetchResult(plexo::HttpServicePool& pool, const IotRequest& request,
                                      const base::Error& otherCodes, std::string_view context) {
  auto reply = Exchange(pool, request, otherCodes);
  if (!reply) return base::Fail(reply.error());
  // reply is a Result holding a Reply that is used like a pointer, so two dereferences reach the
  // response.
  return ResultOf(**reply, context);
}

base::Result<json::Value> ResultOf(const plexo::IWebResponse& reply, std::string_view context) {
  auto envelope = json::Read<dto::GenericResultStruct>(std::string_view(reply.Body()));
  if (!envelope) {
    iotLog().Error("Could not unmarshal Quarn generic result frame. [{}]", envelope.error());
    return base::Fail(std::string(context), envelope.error());
  }
  // Per the header, a missing or null "result" comes back as a null value, which the callers read
  // as "nothing there".
  return std::move(envelope->Result);
}

base::Result<dto::PaginationList> ReadPage(const json::Value& result) {
  auto page = json::Read<dto::PaginationList>(result);
  if (!page) {
    paginationLog().Error("Could not unmarshal Quarn pagination list. [{}]", page.error());
    // Wrapped in kContextPage; the tests expect the text to start with "failed unmarshal
    // pagination list: json".
    return base::Fail(std::string(kContextPage), page.error());
  }
  return page;
}

base::Result<std::vector<dto::ScheduleOtaLink>> ReadLinks(const dto::PaginationList& page) {
  auto links = json::Read<std::vector<dto::ScheduleOtaLink>>(page.List);
  if (!links) {
    paginationLog().Error("Could not unmarshal items from pagination list. [{}]", links.error());
    return base::Fail(std::string(kContextPageItems), links.error());
  }
  return links;
}

}  // namespace tessard::quarn
