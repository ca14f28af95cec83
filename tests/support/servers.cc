#include "tests/support/servers.h"

#include <amqp.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <random>
#include <vector>

namespace test_support {
namespace {

constexpr std::string_view kHint = "run the tests through scripts/test";

base::Error unavailable(std::string_view server, std::string_view why) {
  return base::Errorf("{} is not available: {}; {}", server, why, kHint);
}

// The variable's value; unset or empty is an error unless `may_be_empty`, and then only unset.
base::Result<std::string> variable(std::string_view server, const std::string& name,
                                   bool may_be_empty = false) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || (*value == '\0' && !may_be_empty)) {
    return base::Fail(unavailable(server, fmt::format("{} is not set", name)));
  }
  return std::string(value);
}

base::Result<uint16_t> port(std::string_view server, const std::string& name) {
  auto text = variable(server, name);
  if (!text) return base::Fail(text.error());
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value == 0 || value > 65535) {
    return base::Fail(unavailable(server, fmt::format("{} is not a port number: \"{}\"", name,
                                                      *text)));
  }
  return static_cast<uint16_t>(value);
}

// What every server but RabbitMQ is named by: <prefix>_HOST, _PORT, _USER and _PASSWORD.
struct Account {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
};

base::Result<Account> account(std::string_view server, std::string_view prefix) {
  auto host = variable(server, fmt::format("{}_HOST", prefix));
  if (!host) return base::Fail(host.error());
  auto p = port(server, fmt::format("{}_PORT", prefix));
  if (!p) return base::Fail(p.error());
  auto user = variable(server, fmt::format("{}_USER", prefix));
  if (!user) return base::Fail(user.error());
  auto password = variable(server, fmt::format("{}_PASSWORD", prefix), /*may_be_empty=*/true);
  if (!password) return base::Fail(password.error());
  return Account{.host = *host, .port = *p, .user = *user, .password = *password};
}

std::atomic<uint64_t> next_count{0};

uint64_t randomBits() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

}  // namespace

std::string MqttServer::Uri() const { return fmt::format("tcp://{}:{}", host, port); }

namespace {

std::string percentEncoded(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

std::string AmqpServer::Url() const {
  return fmt::format("amqp://{}:{}@{}:{}/{}", percentEncoded(user), percentEncoded(password), host,
                     port, vhost == "/" ? "" : percentEncoded(vhost));
}

base::Result<MySqlServer> MySql() {
  auto a = account("MariaDB", "TEST_MYSQL");
  if (!a) return base::Fail(a.error());
  const char* socket = std::getenv("TEST_MYSQL_SOCKET");
  return MySqlServer{.host = a->host,
                     .port = a->port,
                     .socket = socket != nullptr ? socket : "",
                     .user = a->user,
                     .password = a->password};
}

base::Result<MqttServer> Mqtt() {
  auto a = account("Mosquitto", "TEST_MQTT");
  if (!a) return base::Fail(a.error());
  return MqttServer{.host = a->host, .port = a->port, .user = a->user, .password = a->password};
}

base::Result<AmqpServer> Amqp() {
  constexpr std::string_view server = "RabbitMQ";
  auto url = variable(server, "TEST_AMQP_URL");
  if (!url) return base::Fail(url.error());
  // amqp_parse_url decodes in place and points into the buffer it is given.
  std::vector<char> buffer(url->begin(), url->end());
  buffer.push_back('\0');
  amqp_connection_info info;
  amqp_default_connection_info(&info);
  // The URL holds the password, so the error names the variable but never shows its value.
  if (amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK) {
    return base::Fail(unavailable(server, "TEST_AMQP_URL is not an amqp:// URL"));
  }
  if (info.ssl) {
    return base::Fail(unavailable(server, "TEST_AMQP_URL asks for TLS (amqps), which the "
                                          "tests do not use"));
  }
  return AmqpServer{.host = info.host,
                    .port = static_cast<uint16_t>(info.port),
                    .user = info.user,
                    .password = info.password,
                    .vhost = *info.vhost != '\0' ? info.vhost : "/"};
}

base::Result<std::string> AmqpCtl() { return variable("RabbitMQ", "TEST_AMQP_CTL"); }

base::Result<SshServer> Ssh() {
  constexpr std::string_view server = "OpenSSH";
  auto a = account(server, "TEST_SSH");
  if (!a) return base::Fail(a.error());
  auto knownHosts = variable(server, "TEST_SSH_KNOWN_HOSTS");
  if (!knownHosts) return base::Fail(knownHosts.error());
  auto docks = variable(server, "TEST_SSH_DOCKS");
  if (!docks) return base::Fail(docks.error());
  return SshServer{.host = a->host,
                   .port = a->port,
                   .user = a->user,
                   .password = a->password,
                   .knownHosts = *knownHosts,
                   .docks = *docks};
}

std::string UniqueName(std::string_view prefix) {
  return fmt::format("{}_{}_{}_{:08x}", prefix, ::getpid(), next_count++,
                     static_cast<uint32_t>(randomBits()));
}

std::string MqttClientId() {
  // "qt" + 6 + 4 + 8 hex digits: 20 characters.
  return fmt::format("qt{:06x}{:04x}{:08x}", static_cast<uint32_t>(::getpid()) & 0xffffff,
                     next_count++ & 0xffff, static_cast<uint32_t>(randomBits()));
}

}  // namespace test_support
