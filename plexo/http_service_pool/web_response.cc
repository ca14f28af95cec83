#include "plexo/http_service_pool/web_response.h"

#include <fmt/format.h>

namespace plexo {

std::string ServiceError::Text() const { return fmt::format("Exception ({}) Body: {}", code_, body_); }

}  // namespace plexo
