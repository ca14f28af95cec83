#pragma once

// The reply to one pool request. Every request gets exactly one, never null:
//   WebResponse   the service answered 200 to 210, 404, or 401 with no attempt left;
//   ServiceError  everything else: the service's own status with its body and header, or
//                 513 (the request could not be built) and 514 (no answer), which carry an
//                 empty body and no header at all.
// A reply is an immutable value once made; it belongs to the caller that received it.

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http/headers.h"

namespace plexo {

// The local codes of replies that no service sent.
inline constexpr int kCodeNotBuilt = 513;
inline constexpr int kCodeNoAnswer = 514;

class IWebResponse {
 public:
  virtual ~IWebResponse() = default;
  [[nodiscard]] virtual const std::string& Body() const = 0;
  [[nodiscard]] virtual int Code() const = 0;
  // The answer's header lines; absent (not empty) for 513 and 514.
  [[nodiscard]] virtual const std::optional<base::http::Headers>& Header() const = 0;
};

class WebResponse final : public IWebResponse {
 public:
  WebResponse(std::string body, int code, base::http::Headers header)
      : body_(std::move(body)), code_(code), header_(std::move(header)) {}
  [[nodiscard]] const std::string& Body() const override { return body_; }
  [[nodiscard]] int Code() const override { return code_; }
  [[nodiscard]] const std::optional<base::http::Headers>& Header() const override {
    return header_;
  }

 private:
  std::string body_;
  int code_;
  std::optional<base::http::Headers> header_;
};

class ServiceError final : public IWebResponse {
 public:
  ServiceError(int code, std::string body, std::optional<base::http::Headers> header)
      : code_(code), body_(std::move(body)), header_(std::move(header)) {}
  // 513 or 514: no body, no header.
  [[nodiscard]] static std::unique_ptr<ServiceError> Local(int code) {
    return std::make_unique<ServiceError>(code, std::string(), std::nullopt);
  }

  [[nodiscard]] const std::string& Body() const override { return body_; }
  [[nodiscard]] int Code() const override { return code_; }
  [[nodiscard]] const std::optional<base::http::Headers>& Header() const override {
    return header_;
  }

  // "Exception (<code>) Body: <body>"; for a 514 "Exception (514) Body: ", blank included.
  [[nodiscard]] std::string Text() const;
  // The reply as an error value with Text() as its text, for callers that pass errors on.
  [[nodiscard]] base::Error AsError() const { return base::Error(Text()); }

 private:
  int code_;
  std::string body_;
  std::optional<base::http::Headers> header_;
};

}  // namespace plexo
