#pragma once

// checkDeviceLogin: the Basic authentication of the device API. Every request asks the
// platform (no cache); the info line "Device login attempt for [<user>]" names the user, and
// the password goes nowhere but into the platform's login request.
//
// Safe from any thread; the client must outlive every call.

#include <optional>
#include <string_view>

#include "tessard/common/error_body.h"
#include "tessard/quarn/quarn_service.h"

namespace tessard::ota {

// Nothing when the platform accepts the login; else the 401 answer "UNAUTHORIZED" with the
// login error's text ("failed to login device").
[[nodiscard]] std::optional<common::HttpError> checkDeviceLogin(
    const quarn::IQuarnService& quarnService, std::string_view username, std::string_view password);

}  // namespace tessard::ota
