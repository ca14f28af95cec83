/*
 * Turns the platform's answer to a device's Basic credentials into no error when accepted or a 401
 * otherwise, logging the user name only.
 */
#include "tessard/ota/controller/device_login.h"

#include "base/log.h"

namespace tessard::ota {

std::optional<common::HttpError> checkDeviceLogin(const quarn::IQuarnService& quarnService,
                                                  std::string_view username,
                                                  std::string_view password) {
  base::log::Logger().Info("Device login attempt for [{}]", username);
  auto accepted = quarnService.LoginDevice(username, password);
  if (accepted && *accepted) return std::nullopt;
  // Only a failed login call passes its error on; a plain refusal adds none.
  return common::Unauthorized(common::kUnauthorized,
                              accepted ? std::nullopt : std::optional(accepted.error()));
}

}  // namespace tessard::ota
