#pragma once

// The Basic login providers. Login sends nothing: it makes "Basic " + base64(username ":"
// password), the two texts joined as they are (colons inside kept), and always succeeds; a
// service that refuses the account answers 401 and the pool replies that.
//
//   BasicAuthentication  UpdateRequest adds Authorization.
//   OAuthAuthentication  UpdateRequest adds client_id, client_secret, then Authorization, in
//                        that order and even when empty; Unauthorized keeps id and secret.
//
// Thread-safe, as ILoginProvider requires.

#include <string>
#include <string_view>

#include "base/http/basic_credential.h"
#include "plexo/http_service_pool/credential.h"
#include "plexo/http_service_pool/login_provider.h"

namespace plexo {

using base::http::BasicCredential;

class BasicAuthentication final : public ILoginProvider {
 public:
  BasicAuthentication() = default;
  [[nodiscard]] bool Authenticated() const override { return authHeader.Held(); }
  bool Login(std::string_view username, std::string_view password) override;
  void Unauthorized() override { authHeader.Clear(); }
  void UpdateRequest(base::http::Request& request) const override;

 private:
  Credential authHeader;  // empty at creation
};

class OAuthAuthentication final : public ILoginProvider {
 public:
  OAuthAuthentication(std::string clientId, std::string clientSecret)
      : clientId(std::move(clientId)), clientSecret(std::move(clientSecret)) {}
  [[nodiscard]] bool Authenticated() const override { return basic_.Authenticated(); }
  bool Login(std::string_view username, std::string_view password) override {
    return basic_.Login(username, password);
  }
  void Unauthorized() override { basic_.Unauthorized(); }
  void UpdateRequest(base::http::Request& request) const override;

 private:
  BasicAuthentication basic_;  // holds authHeader
  const std::string clientId;
  const std::string clientSecret;
};

}  // namespace plexo
