/*
 * Joins username and password with a colon, base64-encodes the pair and prefixes the Basic scheme.
 */
#include "base/http/basic_credential.h"

#include <fmt/format.h>

#include "base/base64.h"

namespace base::http {

std::string BasicCredential(std::string_view username, std::string_view password) {
  return fmt::format("Basic {}", base::Base64Encode(fmt::format("{}:{}", username, password)));
}

}  // namespace base::http
