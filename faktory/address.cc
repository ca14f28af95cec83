/*
 * Turns a job-server URL into an Address. ParseAddress checks the scheme, drops any path, query or
 * fragment, splits the user info off at the last '@' and percent-decodes the user name and
 * password. It then hands the rest to parseHostPort, which applies the bracket rules for IPv6
 * hosts and lets parsePort check the digits and range. Every failure is built by invalid, so all
 * errors share one prefix and name the faulty part, never its text. AddressFromEnvironment feeds
 * FAKTORY_URL, or kDefaultUrl, into the same parser.
 */
#include "faktory/address.h"

#include <cstdlib>

#include "base/parse.h"
#include "base/percent_decode.h"

namespace faktory {
namespace {

// Every error text starts with this prefix, and the tests compare the whole text word for word.
base::Error invalid(std::string_view why) { return base::Errorf("invalid Faktory URL: {}", why); }

// `what` names the part in the error, never its content: the part may be a password.
base::Result<std::string> percentDecode(std::string_view text, std::string_view what) {
  auto decoded = base::PercentDecode(text);
  // Only `what` goes into the message, so the decoded or raw text of the part never appears in it.
  if (!decoded) return base::Fail(invalid(fmt::format("bad percent escape in {}", what)));
  return std::move(*decoded);
}

base::Result<int> parsePort(std::string_view text) {
  if (text.empty()) return base::Fail(invalid("empty port"));
  // Any non-digit is reported here, before the integer parse, so "7a" gives bad port "7a" rather
  // than a range error.
  for (char c : text) {
    if (c < '0' || c > '9')
      return base::Fail(invalid(fmt::format("bad port {}", base::Quote(text))));
  }
  const auto n = base::ParseIntDecimal(text);
  // Digit-only values still fail here: "0" is below the range and "70000" is above it.
  if (!n || *n < 1 || *n > 65535) {
    return base::Fail(invalid(fmt::format("port {} out of range 1-65535", base::Quote(text))));
  }
  return static_cast<int>(*n);
}

// host[:port], where an IPv6 host is in brackets.
base::Status parseHostPort(std::string_view text, Address& out) {
  std::string_view port;
  bool has_port = false;
  // In the bracketed form the host is the text between '[' and the first ']', stored without
  // brackets. After ']' only nothing or ":port" may follow.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return base::Fail(invalid("missing ']' after IPv6 host"));
    out.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return base::Fail(invalid("unexpected text after IPv6 host"));
      port = rest.substr(1);
      has_port = true;
    }
    // This runs after the text following ']' is checked, so "[::1]x" reports the unexpected text.
    // A bracketed host with no colon, such as "[h]:1", is refused.
    if (out.host.find(':') == std::string::npos) {
      return base::Fail(invalid("brackets around a host that is not IPv6"));
    }
  } else {
    const size_t colon = text.find(':');
    // A second colon means an unbracketed IPv6 literal. "::1:7419" has colons at positions 0 and
    // 1, so it is refused rather than read as an empty host.
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      return base::Fail(invalid("IPv6 host must be in brackets"));
    }
    // With no colon, substr(0, npos) keeps the whole text as the host, and the port keeps its
    // default of 7419.
    out.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      has_port = true;
    }
  }
  // Checked before the port, so ":7419" reports the missing host even though its port is valid.
  if (out.host.empty()) return base::Fail(invalid("missing host"));
  if (has_port) {
    auto p = parsePort(port);
    if (!p) return base::Fail(p.error());
    out.port = *p;
  }
  return base::Ok();
}

}  // namespace

std::string Address::HostPort() const {
  // A colon in the host can only come from an IPv6 literal, so the brackets go back on to keep the
  // port's colon apart.
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

base::Result<Address> ParseAddress(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos)
    return base::Fail(invalid("missing scheme (tcp:// or tcp+tls://)"));
  const std::string_view scheme = url.substr(0, sep);
  Address out;
  if (scheme == "tcp+tls") {
    out.tls = true;
  } else if (scheme != "tcp") {
    return base::Fail(
        invalid(fmt::format("unsupported scheme {} (use tcp or tcp+tls)", base::Quote(scheme))));
  }
  std::string_view authority = url.substr(sep + 3);
  // When none of "/?#" is present, find_first_of gives npos and the whole authority is kept.
  authority = authority.substr(0, authority.find_first_of("/?#"));

  // The last '@' ends the user info, so "a:b@c@h" gives the user info "a:b@c" and the host "h".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // The first colon splits the user from the password, so "a:b:c@h" gives user "a" and password
    // "b:c". An empty user name, as in ":pw@h", is accepted.
    const size_t colon = userinfo.find(':');
    auto user = percentDecode(userinfo.substr(0, colon), "user name");
    if (!user) return base::Fail(user.error());
    out.username = std::move(*user);
    if (colon != std::string_view::npos) {
      auto password = percentDecode(userinfo.substr(colon + 1), "password");
      if (!password) return base::Fail(password.error());
      out.password = std::move(*password);
    }
  }
  if (auto st = parseHostPort(authority, out); !st) return base::Fail(st.error());
  return out;
}

base::Result<Address> AddressFromEnvironment() {
  const char* url = std::getenv("FAKTORY_URL");
  // An empty variable is treated exactly like an unset one.
  if (url == nullptr || *url == '\0') return ParseAddress(kDefaultUrl);
  return ParseAddress(url);
}

}  // namespace faktory
