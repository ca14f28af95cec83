#include "plexo/http_service_pool/quarn_form_authentication.h"

#include <fmt/format.h>

#include "base/http/form.h"
#include "base/log.h"

namespace plexo {
namespace {

const base::log::Logger& logger() {
  static const base::log::Logger log = base::log::Module("quarn-form-authentication");
  return log;
}

}  // namespace

QuarnFormAuthentication::QuarnFormAuthentication(std::string url,
                                                 std::chrono::milliseconds timeout)
    : url(std::move(url)), client_(base::http::ClientOptions{.timeout = timeout}) {}

bool QuarnFormAuthentication::Login(std::string_view username, std::string_view password) {
  std::string body = fmt::format("username={}&password={}", base::http::FormEscape(username),
                                 base::http::FormEscape(password));
  auto request =
      base::http::NewRequest("POST", fmt::format("{}/quarnservice/login", url), std::move(body));
  if (!request) {
    cookie.Clear();
    return false;
  }
  request->headers.Add("Content-Type", "application/x-www-form-urlencoded");
  request->headers.Add("Accept", "application/json");

  auto answer = client_.Send(*request);
  if (!answer) {
    cookie.Clear();
    logger().Error("Could not login to Quarn. [{}]", answer.error());
    return false;
  }
  // A transport that gave neither an error nor a status line; libcurl never does.
  if (answer->status == 0) {
    cookie.Clear();
    logger().Error("Received empty response for login to Quarn.");
    return false;
  }
  if (auto first = answer->headers.First("Set-Cookie")) {
    cookie.Set(std::string(*first));
    return true;
  }
  cookie.Clear();
  logger().Error("Authentication cookie is empty for Quarn.");
  return false;
}

void QuarnFormAuthentication::UpdateRequest(base::http::Request& request) const {
  request.headers.Add("Cookie", cookie.Get());
}

}  // namespace plexo
