#include "base/db/dsn.h"

#include <optional>
#include <utility>

#include "base/percent_decode.h"

namespace base::db {
namespace {

constexpr std::string_view kInvalid = "invalid connection string";

base::Error invalid(std::string_view why) { return base::Errorf("{}: {}", kInvalid, why); }

// Where the parts of a connection string are; shared by the parser and the redaction.
struct Split {
  std::string_view user_part;  // user[:password]; empty when there is no "@"
  bool has_at = false;
  std::string_view protocol_part;  // protocol(address)
  std::string_view database;
  std::string_view params;
};

std::optional<Split> split(std::string_view text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  Split s;
  std::string_view head = text.substr(0, slash);
  std::string_view tail = text.substr(slash + 1);
  if (const size_t at = head.rfind('@'); at != std::string_view::npos) {
    s.has_at = true;
    s.user_part = head.substr(0, at);
    s.protocol_part = head.substr(at + 1);
  } else {
    s.protocol_part = head;
  }
  const size_t question = tail.find('?');
  s.database = tail.substr(0, question);
  if (question != std::string_view::npos) s.params = tail.substr(question + 1);
  return s;
}

Status parseAddress(std::string_view part, Dsn& dsn) {
  std::string_view protocol = part;
  std::string_view address;
  bool has_address = false;
  if (const size_t open = part.find('('); open != std::string_view::npos) {
    if (!part.ends_with(')')) {
      return base::Fail(invalid("the address must be closed by \")\" before the slash"));
    }
    protocol = part.substr(0, open);
    address = part.substr(open + 1, part.size() - open - 2);
    has_address = true;
  }
  if (protocol.empty() && has_address) return base::Fail(invalid("missing the protocol"));
  if (protocol.empty() || protocol == "tcp") {
    dsn.protocol = Dsn::Protocol::kTcp;
    if (address.empty()) return Ok();
    std::string_view host = address;
    std::string_view port;
    if (address.front() == '[') {
      const size_t close = address.find(']');
      if (close == std::string_view::npos) return base::Fail(invalid("unclosed \"[\" in the address"));
      host = address.substr(1, close - 1);
      std::string_view rest = address.substr(close + 1);
      if (!rest.empty()) {
        if (rest.front() != ':') return base::Fail(invalid("junk after the IPv6 address"));
        port = rest.substr(1);
        if (port.empty()) return base::Fail(invalid("empty port"));
      }
    } else if (const size_t colon = address.rfind(':'); colon != std::string_view::npos) {
      host = address.substr(0, colon);
      port = address.substr(colon + 1);
      if (port.empty()) return base::Fail(invalid("empty port"));
    }
    if (host.empty()) return base::Fail(invalid("empty host"));
    dsn.host = std::string(host);
    if (!port.empty()) {
      auto n = ParseIntDecimal(port);
      if (!n || *n < 1 || *n > 65535 || port.front() == '+' || port.front() == '-') {
        return base::Fail(invalid("the port is not a number from 1 to 65535"));
      }
      dsn.port = static_cast<uint16_t>(*n);
    }
    return Ok();
  }
  if (protocol == "unix") {
    dsn.protocol = Dsn::Protocol::kUnix;
    dsn.socket = address.empty() ? "/tmp/mysql.sock" : std::string(address);
    return Ok();
  }
  return base::Fail(invalid("unknown protocol (use tcp or unix)"));
}

Status parseTimeout(std::string_view key, const std::string& value, Duration& out) {
  auto d = ParseDuration(value);
  if (!d || d->count() < 0) {
    return base::Fail(invalid(fmt::format("{} is not a duration such as 30s", key)));
  }
  if (d->count() > 0) out = *d;
  return Ok();
}

Status parseParam(std::string_view key, const std::string& value, Dsn& dsn) {
  if (key == "charset") {
    std::string_view first = std::string_view(value).substr(0, value.find(','));
    if (first.empty()) return base::Fail(invalid("empty charset"));
    for (char c : first) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '_';
      if (!ok) return base::Fail(invalid("charset is not a character set name"));
    }
    dsn.charset = std::string(first);
  } else if (key == "loc") {
    auto zone = Zone::Load(value);
    if (!zone) return base::Fail(invalid(fmt::format("loc: {}", zone.error().Text())));
    dsn.loc = *zone;
  } else if (key == "parseTime") {
    auto b = ParseBool(value);
    if (!b) return base::Fail(invalid("parseTime is not a boolean"));
    dsn.parse_time = *b;
  } else if (key == "timeout") {
    return parseTimeout(key, value, dsn.timeout);
  } else if (key == "readTimeout") {
    return parseTimeout(key, value, dsn.read_timeout);
  } else if (key == "writeTimeout") {
    return parseTimeout(key, value, dsn.write_timeout);
  } else {
    dsn.ignored.emplace_back(key);
  }
  return Ok();
}

Status parseParams(std::string_view params, Dsn& dsn) {
  while (!params.empty()) {
    const size_t amp = params.find('&');
    std::string_view item = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    const size_t eq = item.find('=');
    if (item.empty() || eq == std::string_view::npos) continue;
    std::string_view key = item.substr(0, eq);
    auto value = base::PercentDecode(item.substr(eq + 1));
    if (!value) return base::Fail(invalid(fmt::format("bad %-escape in parameter {}", key)));
    if (auto s = parseParam(key, *value, dsn); !s) return s;
  }
  return Ok();
}

}  // namespace

Result<Dsn> ParseDsn(std::string_view text) {
  auto s = split(text);
  if (!s) return base::Fail(invalid("missing the slash before the database name"));
  Dsn dsn;
  if (s->has_at) {
    const size_t colon = s->user_part.find(':');
    dsn.user = std::string(s->user_part.substr(0, colon));
    if (colon != std::string_view::npos) dsn.password = std::string(s->user_part.substr(colon + 1));
  }
  if (auto st = parseAddress(s->protocol_part, dsn); !st) return base::Fail(st.error());
  auto database = base::PercentDecode(s->database);
  if (!database) return base::Fail(invalid("bad %-escape in the database name"));
  dsn.database = std::move(*database);
  if (auto st = parseParams(s->params, dsn); !st) return base::Fail(st.error());
  return dsn;
}

std::string RedactDsn(std::string_view text) {
  auto s = split(text);
  std::string_view user_part;
  if (s && s->has_at) {
    user_part = s->user_part;
  } else if (!s) {
    // Without the database slash the user part may still be there; never show it whole.
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos) return std::string("(invalid connection string)");
    user_part = text.substr(0, at);
  }
  const size_t colon = user_part.find(':');
  if (colon == std::string_view::npos) {
    if (!s) return std::string("(invalid connection string)");
    return std::string(text);
  }
  std::string out(text.substr(0, colon));
  out.append(text.substr(user_part.size()));
  return out;
}

}  // namespace base::db
