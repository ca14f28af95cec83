#pragma once

// The escape of one text as one segment of a URL path, for texts that come from outside
// (a device serial from an MQTT topic) and must not change which path a request goes to.
// Letters, digits and "-._~" stay; every other byte is "%XX" (upper-case hex), "/", "?",
// "#", "%" and the blank ("%20") included. A text made only of dots ("." or "..") is sent
// with every dot as "%2E", so that neither our transport nor the server resolves it as a
// step up the path. Pure function: safe from any thread.

#include <string>
#include <string_view>

namespace base::http {

[[nodiscard]] std::string PathSegmentEscape(std::string_view text);

}  // namespace base::http
