#include "vellord/mq/amqp_url.h"

#include <amqp.h>

#include <vector>

namespace vellord::mq {

base::Result<AmqpUrl> ParseAmqpUrl(std::string_view url) {
  // amqp_parse_url decodes in place and points into the buffer it is given.
  std::vector<char> buffer(url.begin(), url.end());
  buffer.push_back('\0');
  if (url.find('\0') != std::string_view::npos) return base::Fail(ErrorInvalidAmqpUrl);
  amqp_connection_info info;
  amqp_default_connection_info(&info);
  if (amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK || info.port <= 0 ||
      info.port > 65535) {
    return base::Fail(ErrorInvalidAmqpUrl);
  }
  return AmqpUrl{.user = info.user,
                 .password = info.password,
                 .host = info.host,
                 .port = static_cast<uint16_t>(info.port),
                 .vhost = *info.vhost != '\0' ? info.vhost : "/",
                 .tls = info.ssl != 0};
}

}  // namespace vellord::mq
