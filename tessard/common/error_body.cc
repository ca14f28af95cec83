/*
 * Builds the OTA API error answers. Each public helper fixes one HTTP status and hands the code
 * and optional cause to answer, which wraps createErrorBody's message in an ErrorBody; Json
 * serialises that body.
 */
#include "tessard/common/error_body.h"

#include "base/json/write.h"

namespace tessard::common {
namespace {

HttpError answer(int status, std::string_view code, const std::optional<base::Error>& err) {
  return HttpError{.status = status, .body = ErrorBody{createErrorBody(code, err)}};
}

}  // namespace

// With no error, the message falls back to kInternalError, so a missing cause never leaves the
// message empty.
ErrorMessage createErrorBody(std::string_view code, const std::optional<base::Error>& err) {
  return ErrorMessage{.Sfc = std::string(code),
                      .Message = err ? err->Text() : std::string(kInternalError)};
}

std::string HttpError::Json() const { return base::json::Write(body); }

HttpError EntityNotFound(std::string_view code, const std::optional<base::Error>& err) {
  return answer(404, code, err);
}
HttpError BadRequest(std::string_view code, const std::optional<base::Error>& err) {
  return answer(400, code, err);
}
HttpError StatusNotAcceptable(std::string_view code, const std::optional<base::Error>& err) {
  return answer(406, code, err);
}
HttpError Unauthorized(std::string_view code, const std::optional<base::Error>& err) {
  return answer(401, code, err);
}

}  // namespace tessard::common
