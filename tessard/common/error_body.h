#pragma once

// The error answers of the device OTA API: a status with the body
// {"error":{"sfc":"<code>","message":"<text>"}}, written as compact JSON with the content type
// "application/json". A handler returns one of the values below; the server layer writes it.
//
//   if (euid.empty()) return common::BadRequest(common::kReqDeviceEuid, ErrorEuidRequired);
//
// The codes are the whole set the devices know; the messages are the underlying error's text,
// or "Internal error" when there is none. Plain values, safe to share between threads.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"

namespace tessard::common {

inline constexpr std::string_view kReqDeviceEuid = "REQ_DEVICE_EUID";
inline constexpr std::string_view kGeneralError = "GENERAL_ERROR";
inline constexpr std::string_view kInvalidDeviceId = "INVALID_DEVICE_ID";
inline constexpr std::string_view kUnknownDevice = "UNKNOWN_DEVICE";
inline constexpr std::string_view kNotInOtaWindow = "NOT_IN_OTA_WINDOW";
inline constexpr std::string_view kFailedRetrieveFirmware = "FAILED_RETRIEVE_FIRMWARE";
inline constexpr std::string_view kUnauthorized = "UNAUTHORIZED";

// The message when an answer has no underlying error.
inline constexpr std::string_view kInternalError = "Internal error";

// An error code with its text; as an error value its text is Message.
struct ErrorMessage {
  std::string Sfc{};
  std::string Message{};

  [[nodiscard]] base::Error Error() const { return base::Error(Message); }

  static constexpr auto kJson =
      base::json::Members(base::json::Member("sfc", &ErrorMessage::Sfc),
                          base::json::Member("message", &ErrorMessage::Message));
};

struct ErrorBody {
  ErrorMessage Error{};

  static constexpr auto kJson = base::json::Members(base::json::Member("error", &ErrorBody::Error));
};

// `code` with the text of `err`, or kInternalError without one.
[[nodiscard]] ErrorMessage createErrorBody(std::string_view code,
                                           const std::optional<base::Error>& err);

// An error answer: what a handler returns instead of writing its own.
struct HttpError {
  int status = 500;
  ErrorBody body{};

  // The body as written: compact, no trailing newline.
  [[nodiscard]] std::string Json() const;
};

[[nodiscard]] HttpError EntityNotFound(std::string_view code,
                                       const std::optional<base::Error>& err = std::nullopt);
[[nodiscard]] HttpError BadRequest(std::string_view code,
                                   const std::optional<base::Error>& err = std::nullopt);
[[nodiscard]] HttpError StatusNotAcceptable(std::string_view code,
                                            const std::optional<base::Error>& err = std::nullopt);
[[nodiscard]] HttpError Unauthorized(std::string_view code,
                                     const std::optional<base::Error>& err = std::nullopt);

}  // namespace tessard::common
