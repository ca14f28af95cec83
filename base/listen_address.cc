/*
 * Turns a Go-style listen address into a port and the numeric hosts to bind, then binds an httplib
 * server on them. ParseListenAddress splits and checks the text. ListenHosts expands an empty host
 * into wildcards or resolves a named one. BindServer installs SetListenOptions, then tries each
 * host in turn and words the errno of the last failure with ErrnoText.
 */
#include "base/listen_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <expected>
#include <system_error>

#include <httplib.h>

namespace base {
namespace {

bool hostHasIpv6() {
  // This only checks whether an IPv6 socket can be created, and the socket is closed at once.
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The numeric address to bind for `host`: its first IPv4 address, else its first one.
Result<std::string> resolveHost(const std::string& host) {
  addrinfo hints{};
  // Any family is asked for, so a name with only IPv6 addresses still resolves and its first
  // address is kept.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return Fail(Errorf("listen tcp: lookup {}: {}", host, gai_strerror(rc)));
  }
  const addrinfo* chosen = found;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  }
  char text[NI_MAXHOST] = {};
  // A lookup that succeeds with an empty list is reported as an unknown name.
  const int rc = chosen == nullptr ? EAI_NONAME
                                   : getnameinfo(chosen->ai_addr, chosen->ai_addrlen, text,
                                                 sizeof text, nullptr, 0, NI_NUMERICHOST);
  // The list is freed only after getnameinfo has copied the address into text.
  freeaddrinfo(found);
  if (rc != 0) return Fail(Errorf("listen tcp: lookup {}: {}", host, gai_strerror(rc)));
  return std::string(text);
}

// Binds `server` and returns the port, or the errno of the failure (taken right after the
// call: httplib reports a failure only as false).
std::expected<int, int> bindOne(httplib::Server& server, const std::string& host, int port) {
  // It is cleared so that a failure that leaves errno untouched reports 0, which ErrnoText words
  // as "cannot listen".
  errno = 0;
  const int bound = port == 0 ? server.bind_to_any_port(host)
                              : (server.bind_to_port(host, port) ? port : -1);
  if (bound < 0) return std::unexpected(errno);
  return bound;
}

}  // namespace

Result<ListenAddress> ParseListenAddress(std::string_view address) {
  auto bad = [&](std::string_view why) {
    return Fail(Errorf("listen tcp: address {}: {}", address, why));
  };
  // The last colon splits host from port, so a bracketed IPv6 host keeps its own colons.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return bad("missing port in address");
  std::string_view host;
  std::size_t no_open_from = 0;   // no '[' may appear from here on
  std::size_t no_close_from = 0;  // no ']' may appear from here on
  if (!address.empty() && address.front() == '[') {
    const std::size_t end = address.find(']');
    if (end == std::string_view::npos) return bad("missing ']' in address");
    // The ']' must come right before that colon. "[::1]:80:90" has another colon after it and is
    // rejected for too many colons, while "[::1]x:80" is rejected for a missing port.
    if (end + 1 != colon) {
      if (end + 1 < address.size() && address[end + 1] == ':') {
        return bad("too many colons in address");
      }
      return bad("missing port in address");
    }
    host = address.substr(1, end - 1);
    // Only the '[' at index 0 and the first ']' are allowed, so the checks below reject any other
    // bracket.
    no_open_from = 1;
    no_close_from = end + 1;
  } else {
    host = address.substr(0, colon);
    // An unbracketed IPv6 literal such as "::1:80" leaves colons in the host.
    if (host.find(':') != std::string_view::npos) return bad("too many colons in address");
  }
  if (address.find('[', no_open_from) != std::string_view::npos) {
    return bad("unexpected '[' in address");
  }
  if (address.find(']', no_close_from) != std::string_view::npos) {
    return bad("unexpected ']' in address");
  }
  const std::string_view port_text = address.substr(colon + 1);
  int port = 0;  // an empty port means any free one, as in Go
  if (!port_text.empty()) {
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // A value out of int range or outside 0 to 65535, "-1" included, is an invalid port. Text that
    // is no number, or has more after the digits such as "http" or "80x", is an unknown one.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && (port < 0 || port > 65535))) {
      return Fail(Errorf("listen tcp: address {}: invalid port", address));
    }
    if (ec != std::errc() || end != port_text.data() + port_text.size()) {
      return Fail(Errorf("listen tcp: lookup tcp/{}: unknown port", port_text));
    }
  }
  return ListenAddress{std::string(host), port};
}

Result<std::vector<std::string>> ListenHosts(const ListenAddress& address) {
  std::vector<std::string> hosts;
  if (address.host.empty()) {
    if (hostHasIpv6()) hosts.emplace_back("::");
    hosts.emplace_back("0.0.0.0");
    return hosts;
  }
  auto numeric = resolveHost(address.host);
  if (!numeric) return Fail(numeric.error());
  hosts.push_back(std::move(*numeric));
  return hosts;
}

void SetListenOptions(int fd) {
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Fails harmlessly on IPv4 sockets.
  const int no = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
}

Result<int> BindServer(httplib::Server& server, std::string_view address) {
  auto parsed = ParseListenAddress(address);
  if (!parsed) return Fail(parsed.error());
  auto hosts = ListenHosts(*parsed);
  if (!hosts) return Fail(hosts.error());
  // This replaces httplib's own socket options, so it must be set before the binds below.
  server.set_socket_options(SetListenOptions);
  std::expected<int, int> port = std::unexpected(0);
  for (const std::string& host : *hosts) {
    // Any other failure moves on to the next host, and the error of the last host tried is the one
    // reported.
    port = bindOne(server, host, parsed->port);
    // A port in use or a privileged one is the same on every family; say so at once.
    if (port || port.error() == EADDRINUSE || port.error() == EACCES) break;
  }
  if (!port) return Fail(Errorf("listen tcp {}: {}", address, ErrnoText(port.error())));
  return *port;
}

std::string ErrnoText(int err) {
  if (err == 0) return "cannot listen";
  // The text is the C library's message for the code, such as "Address already in use", which
  // becomes "address already in use" below.
  std::string text = std::error_code(err, std::generic_category()).message();
  // Lower case, as the rest of an error chain.
  if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z') text.front() += 'a' - 'A';
  return text;
}

}  // namespace base
