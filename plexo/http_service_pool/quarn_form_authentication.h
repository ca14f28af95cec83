#pragma once

// QuarnFormAuthentication: the platform's form login. Login POSTs
// "username=<u>&password=<p>" (form-encoded) to "<url>/quarnservice/login" with its own HTTP
// client (an overall time-out of its own, 30 s unless given, redirects followed) and keeps
// the first Set-Cookie value of the final answer, whole and unchanged, as the credential,
// whatever the status. UpdateRequest adds it as the Cookie header.
//
// Login's failures are logged at error level with module "quarn-form-authentication"; no
// record shows the cookie, the password or the login body.
//
// Thread-safe, as ILoginProvider requires.

#include <chrono>
#include <string>
#include <string_view>

#include "base/http/client.h"
#include "plexo/http_service_pool/credential.h"
#include "plexo/http_service_pool/login_provider.h"

namespace plexo {

class QuarnFormAuthentication final : public ILoginProvider {
 public:
  // `url`: the platform's base URL, the same as its pool's URL setting.
  explicit QuarnFormAuthentication(std::string url,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

  [[nodiscard]] bool Authenticated() const override { return cookie.Held(); }
  // True when the answer carried a Set-Cookie, even an empty one (which leaves the
  // provider unauthenticated); false without answer or cookie.
  bool Login(std::string_view username, std::string_view password) override;
  void Unauthorized() override { cookie.Clear(); }
  void UpdateRequest(base::http::Request& request) const override;

 private:
  const std::string url;
  Credential cookie;  // empty at creation
  const base::http::Client client_;
};

}  // namespace plexo
