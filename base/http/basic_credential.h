#pragma once

// The value of a Basic "Authorization" header: "Basic " followed by the padded base64
// (RFC 4648, standard alphabet) of "<username>:<password>", the two texts joined as they are
// (colons inside kept). It holds the password: never log it.

#include <string>
#include <string_view>

namespace base::http {

[[nodiscard]] std::string BasicCredential(std::string_view username, std::string_view password);

}  // namespace base::http
