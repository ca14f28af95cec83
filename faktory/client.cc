/*
 * Drives one connection to the job server through a Transport. dial opens the transport, builds
 * the Client and runs handshake, which reads the HI greeting, hashes the password when the
 * greeting carries a salt, and sends HELLO. Each command goes through exchange, which writes one
 * command line and calls readReply. readReply feeds transport bytes into reader_ until a whole
 * reply is parsed. The command methods read the reply kind: server error replies are stored in
 * server_error_ and returned without closing the connection. Read or write failures, bad replies
 * and unexpected kinds set broken_, after which every exchange fails without writing.
 */
#include "faktory/client.h"

#include <unistd.h>

#include <array>
#include <mutex>

#include "base/json/read.h"
#include "faktory/password_hash.h"

namespace faktory {
namespace {

// Byte cap for the message sent with FAIL.
constexpr std::size_t kMaxMessage = 1000;
// Real servers ask for 4,000 to 8,095 rounds; a larger count only keeps the processor busy.
constexpr std::int64_t kMaxHashIterations = 100'000;

// At most `max` bytes of `text`, never ending inside a UTF-8 sequence.
std::string cutAtCharacter(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // Steps back while the byte at `end` is a UTF-8 continuation byte (10xxxxxx), so the cut falls
  // before the lead byte of a split sequence. For example, "aé" (bytes 61 C3 A9) with max 2:
  // text[2] is A9, so end drops to 1 and the result is "a".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Compact JSON that never throws: text that is not UTF-8 (a host name, an error text) is
// written with U+FFFD in its place.
std::string dumpJson(const nlohmann::json& value) {
  // With the replace handler, invalid UTF-8 is written as U+FFFD instead of making dump throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string hostName() {
  std::array<char, 256> name{};
  // Passing one byte less than the zeroed buffer keeps a terminating zero even if the name is cut.
  // Any failure gives "localhost".
  if (::gethostname(name.data(), name.size() - 1) != 0) return "localhost";
  return name.data();
}

}  // namespace

Identity ProcessIdentity(std::vector<std::string> labels) {
  // Static, so the wid is made once per process and shared by every Identity. The host name and
  // pid are read on each call.
  static const std::string wid = [] {
    // A wid that cannot be made is no reason to stop: fall back to the pid and time, which
    // are unique enough among the processes of one server.
    auto random = NewJid();
    if (random) return random->substr(0, 12);
    return fmt::format("{:x}{:x}", ::getpid(),
                       std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  return Identity{
      .wid = wid, .hostname = hostName(), .pid = ::getpid(), .labels = std::move(labels)};
}

Client::Client(ClientOptions options, std::unique_ptr<Transport> transport)
    : options_(std::move(options)),
      transport_(std::move(transport)),
      host_port_(transport_->HostPort()) {}

Client::~Client() = default;

base::Result<std::unique_ptr<Client>> Client::dial(const ClientOptions& options) {
  auto transport = Transport::Dial(options.address, options.transport);
  if (!transport) return base::Fail(transport.error());
  // The client is returned only after the handshake succeeds. On failure it is destroyed here
  // together with its transport.
  std::unique_ptr<Client> client(new Client(options, std::move(*transport)));
  if (auto st = client->handshake(); !st) return base::Fail(st.error());
  return client;
}

// Marks the connection unusable and passes the error through unchanged, so a caller can mark and
// return in one expression.
base::Error Client::brokenBy(base::Error e) {
  broken_ = true;
  return e;
}

// Keeps the whole reply for the caller and leaves the connection usable. The error text is the
// code alone when the reply has no text, or "code text" when it does.
base::Error Client::serverFailure(const Reply& reply) {
  server_error_ = reply;
  if (reply.text.empty()) return base::Error(reply.code);
  return base::Errorf("{} {}", reply.code, reply.text);
}

base::Result<Reply> Client::readReply() {
  for (;;) {
    // Next has three outcomes: a parse error breaks the connection, an empty optional means more
    // bytes are needed, and a value is a whole reply.
    auto next = reader_.Next();
    if (!next) {
      return base::Fail(
          brokenBy(base::Errorf("faktory {}: bad reply: {}", host_port_, next.error().Text())));
    }
    if (*next) return std::move(**next);
    char chunk[16 * 1024];
    auto n = transport_->ReadSome(chunk, sizeof chunk);
    // A failed read marks the connection broken and returns the transport's error.
    if (!n) return base::Fail(brokenBy(n.error()));
    reader_.Feed(std::string_view(chunk, *n));
  }
}

base::Result<Reply> Client::exchange(std::string_view verb, std::string_view payload) {
  // Cleared first, so server_error_ only ever describes the latest exchange.
  server_error_.reset();
  if (broken_) {
    return base::Fail(base::Errorf("faktory {}: connection is broken", host_port_));
  }
  if (auto st = transport_->WriteAll(CommandLine(verb, payload)); !st) {
    return base::Fail(brokenBy(st.error()));
  }
  return readReply();
}

base::Status Client::expectOk(std::string_view verb, const base::Result<Reply>& reply) {
  if (!reply) return base::Fail(reply.error());
  // A server error reply fails the call but leaves the connection open. Only a simple "OK"
  // succeeds, and any other reply, such as a bulk one, breaks it.
  if (reply->kind == Reply::Kind::kError) return base::Fail(serverFailure(*reply));
  if (reply->kind == Reply::Kind::kSimple && reply->text == "OK") return base::Ok();
  return base::Fail(brokenBy(base::Errorf("faktory {}: unexpected reply to {}", host_port_, verb)));
}

base::Status Client::handshake() {
  auto hi = readReply();
  if (!hi) return base::Fail(hi.error());
  const std::string& host_port = host_port_;
  // rfind with position 0 only tests for the "HI " prefix.
  if (hi->kind != Reply::Kind::kSimple || hi->text.rfind("HI ", 0) != 0) {
    return base::Fail(brokenBy(base::Errorf("faktory {}: greeting is not HI", host_port)));
  }
  auto greeting = base::json::Parse(std::string_view(hi->text).substr(3));
  if (!greeting || !greeting->is_object()) {
    return base::Fail(brokenBy(base::Errorf("faktory {}: greeting is not JSON", host_port)));
  }
  nlohmann::json hello = {{"v", 2}};
  const auto salt = greeting->find("s");
  // A string salt means the server requires a password, and none is configured here.
  if (salt != greeting->end() && salt->is_string()) {
    if (options_.address.password.empty()) {
      return base::Fail(
          brokenBy(base::Errorf("faktory {}: server requires a password", host_port)));
    }
    const auto i = greeting->find("i");
    const bool counted = i != greeting->end() && i->is_number_integer();
    // The unsigned case is checked on its own because a value above the int64 range cannot be read
    // as int64. A count of 8095 passes; 200000 is refused before any hashing.
    if (counted && (i->is_number_unsigned() ? i->get<std::uint64_t>() > std::uint64_t{kMaxHashIterations}
                                            : i->get<std::int64_t>() > kMaxHashIterations)) {
      return base::Fail(brokenBy(
          base::Errorf("faktory {}: server asks for {} password hash iterations, more than {}",
                       host_port, i->dump(), kMaxHashIterations)));
    }
    // Without an integer "i", an iteration count of 0 is passed to HashPassword.
    const std::int64_t iterations = counted ? i->get<std::int64_t>() : 0;
    hello["pwdhash"] =
        HashPassword(options_.address.password, salt->get<std::string>(), iterations);
  }
  // A connection with an identity announces itself as a worker, sending its hostname, pid, wid and
  // labels. Without one, it sends only this host's name.
  if (options_.identity) {
    hello["hostname"] = options_.identity->hostname;
    hello["pid"] = options_.identity->pid;
    hello["wid"] = options_.identity->wid;
    hello["labels"] = options_.identity->labels;
  } else {
    hello["hostname"] = hostName();
  }
  if (!options_.address.username.empty()) hello["username"] = options_.address.username;

  auto reply = exchange("HELLO", dumpJson(hello));
  if (auto st = expectOk("HELLO", reply); !st) {
    // The server closes after refusing a handshake.
    broken_ = true;
    // The error is wrapped with "faktory host:port: handshake" as its context.
    return base::Fail(fmt::format("faktory {}: handshake", host_port), st.error());
  }
  return base::Ok();
}

base::Status Client::push(const Job& job) {
  return expectOk("PUSH", exchange("PUSH", job.ToJson()));
}

base::Result<std::optional<FetchedJob>> Client::fetch(const std::vector<std::string>& queues) {
  // An empty list is rejected before anything is written, so the connection stays usable.
  if (queues.empty()) return base::Fail(base::Error("fetch needs at least one queue"));
  std::string names;
  // Queue names are joined with single spaces: {"a", "b"} becomes "a b".
  for (const auto& q : queues) {
    if (!names.empty()) names += ' ';
    names += q;
  }
  auto reply = exchange("FETCH", names);
  if (!reply) return base::Fail(reply.error());
  switch (reply->kind) {
    case Reply::Kind::kNull:
      // A null reply means no job is waiting.
      return std::nullopt;
    case Reply::Kind::kError:
      return base::Fail(serverFailure(*reply));
    case Reply::Kind::kBulk:
      if (reply->text.empty()) return std::nullopt;  // as a null, like other clients
      return ReadFetchedJob(reply->text);
    default:
      return base::Fail(
          brokenBy(base::Errorf("faktory {}: unexpected reply to FETCH", host_port_)));
  }
}

base::Status Client::ack(std::string_view jid) {
  // The jid goes through JSON, so quotes and other special characters in it are escaped.
  return expectOk("ACK", exchange("ACK", dumpJson(nlohmann::json{{"jid", jid}})));
}

base::Status Client::fail(const FailReport& report) {
  nlohmann::json payload = {{"jid", report.jid},
                            {"errtype", report.errtype},
                            {"message", cutAtCharacter(report.message, kMaxMessage)}};
  if (!report.backtrace.empty()) {
    // Only the first kMaxBacktrace lines are sent, and an empty backtrace leaves out the key
    // entirely.
    const std::size_t n = std::min(report.backtrace.size(), kMaxBacktrace);
    payload["backtrace"] = std::vector<std::string>(
        report.backtrace.begin(), report.backtrace.begin() + static_cast<long>(n));
  }
  return expectOk("FAIL", exchange("FAIL", dumpJson(payload)));
}

base::Result<ServerState> Client::beat(std::string_view current_state, std::int64_t rss_kb) {
  // Only connections made with an identity, which carries the wid, may send BEAT.
  if (!options_.identity) return base::Fail(base::Error("producer connections do not BEAT"));
  nlohmann::json payload = {{"wid", options_.identity->wid}, {"rss_kb", rss_kb}};
  if (!current_state.empty()) payload["current_state"] = current_state;
  auto reply = exchange("BEAT", dumpJson(payload));
  if (!reply) return base::Fail(reply.error());
  if (reply->kind == Reply::Kind::kError) return base::Fail(serverFailure(*reply));
  // A plain OK means keep running. A JSON body asks for quiet or terminate through "state", and
  // any other state, or none, also means running.
  if (reply->kind == Reply::Kind::kSimple && reply->text == "OK") return ServerState::kRunning;
  // Simple text that is not OK and not a JSON object falls through and breaks the connection.
  if (reply->kind == Reply::Kind::kSimple || reply->kind == Reply::Kind::kBulk) {
    auto body = base::json::Parse(reply->text);
    if (body && body->is_object()) {
      const auto state = body->find("state");
      if (state != body->end() && *state == "quiet") return ServerState::kQuiet;
      if (state != body->end() && *state == "terminate") return ServerState::kTerminate;
      return ServerState::kRunning;
    }
  }
  return base::Fail(brokenBy(base::Errorf("faktory {}: unexpected reply to BEAT", host_port_)));
}

base::Result<nlohmann::json> Client::info() {
  auto reply = exchange("INFO", {});
  if (!reply) return base::Fail(reply.error());
  if (reply->kind == Reply::Kind::kError) return base::Fail(serverFailure(*reply));
  // INFO succeeds only with a bulk reply whose body parses; any other kind, or a body that fails
  // to parse, breaks the connection.
  if (reply->kind == Reply::Kind::kBulk) {
    auto body = base::json::Parse(reply->text);
    if (body) return nlohmann::json(*body);
  }
  return base::Fail(brokenBy(base::Errorf("faktory {}: unexpected reply to INFO", host_port_)));
}

base::Status Client::flush() { return expectOk("FLUSH", exchange("FLUSH", {})); }

bool Client::checkIdle() {
  // The peer is polled only while the connection is healthy; once broken, it stays broken.
  if (!broken_ && transport_ && transport_->PeerClosed()) broken_ = true;
  return !broken_;
}

void Client::close() {
  if (!transport_) return;
  // END is sent only on a healthy connection, and its write result is ignored because the
  // transport is dropped either way. After this, exchange refuses because broken_ is set, and
  // checkIdle returns false.
  if (!broken_) (void)transport_->WriteAll(CommandLine("END"));
  broken_ = true;
  transport_.reset();
}

}  // namespace faktory
