#include "plexo/http_service_pool/basic_authentication.h"

namespace plexo {

bool BasicAuthentication::Login(std::string_view username, std::string_view password) {
  authHeader.Set(BasicCredential(username, password));
  return true;
}

void BasicAuthentication::UpdateRequest(base::http::Request& request) const {
  request.headers.Add("Authorization", authHeader.Get());
}

void OAuthAuthentication::UpdateRequest(base::http::Request& request) const {
  request.headers.Add("client_id", clientId);
  request.headers.Add("client_secret", clientSecret);
  basic_.UpdateRequest(request);
}

}  // namespace plexo
