#pragma once

// The requests a pool queues, one per caller: IWebRequest and its five kinds. A request is
// made by the pool operation on the caller's stack and handed to one worker by pointer; it
// refers to the caller's path, header map and data without copying them, which is sound
// because the caller stays blocked until the reply has arrived. So everything a request
// refers to must outlive its reply, and nobody changes it meanwhile.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "plexo/http_service_pool/reply_queue.h"

namespace plexo {

// A caller's header map: one value per name.
using HeaderMap = std::map<std::string, std::string>;

class IWebRequest {
 public:
  virtual ~IWebRequest() = default;
  // The caller's headers; null when absent.
  [[nodiscard]] virtual const HeaderMap* Headers() const = 0;
  // Path and query, appended to the pool's URL unchanged.
  [[nodiscard]] virtual std::string_view Path() const = 0;
  // Where the one reply goes.
  [[nodiscard]] virtual ReplyQueue& Response() const = 0;
  // The attempt count; zero or less means 3.
  [[nodiscard]] virtual int Retries() const = 0;
};

// The four operations as plain accessors.
class BaseRequest : public IWebRequest {
 public:
  BaseRequest(const HeaderMap* headers, std::string_view path, ReplyQueue& response, int retries)
      : headers_(headers), path_(path), response_(&response), retries_(retries) {}
  [[nodiscard]] const HeaderMap* Headers() const override { return headers_; }
  [[nodiscard]] std::string_view Path() const override { return path_; }
  [[nodiscard]] ReplyQueue& Response() const override { return *response_; }
  [[nodiscard]] int Retries() const override { return retries_; }

 private:
  const HeaderMap* headers_;
  std::string_view path_;
  ReplyQueue* response_;
  int retries_;
};

// A request with a body that may be absent: absent sends none, present (even empty) sends
// its bytes.
class BodyRequest : public BaseRequest {
 public:
  BodyRequest(const HeaderMap* headers, std::string_view path, ReplyQueue& response, int retries,
              std::optional<std::string_view> data)
      : BaseRequest(headers, path, response, retries), Data(data) {}
  const std::optional<std::string_view> Data;
};

class GetRequest final : public BaseRequest {
  using BaseRequest::BaseRequest;
};
class PostRequest final : public BodyRequest {
  using BodyRequest::BodyRequest;
};
class PutRequest final : public BodyRequest {
  using BodyRequest::BodyRequest;
};
class PatchRequest final : public BodyRequest {
  using BodyRequest::BodyRequest;
};
class DeleteRequest final : public BaseRequest {
  using BaseRequest::BaseRequest;
};

}  // namespace plexo
