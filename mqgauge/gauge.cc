#include "mqgauge/gauge.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "base/amqp/reply.h"
#include "base/log.h"
#include "base/stdout_lines.h"

namespace mqgauge {
namespace {

constexpr amqp_channel_t kChannel = 1;
constexpr int kFrameMax = 131072;
const timeval kTimeout{.tv_sec = 30, .tv_usec = 0};

// Owns the connection state; closes politely when the connection was opened.
class Connection {
 public:
  Connection() : state_(amqp_new_connection()) {}
  ~Connection() {
    if (state_ == nullptr) return;
    if (channelOpen_) amqp_channel_close(state_, kChannel, AMQP_REPLY_SUCCESS);
    if (loggedIn_) amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  amqp_connection_state_t state_;
  bool loggedIn_ = false;
  bool channelOpen_ = false;
};

base::Error replyError(std::string_view what, const amqp_rpc_reply_t& reply) {
  const auto failed = base::amqp::CheckReply(reply);
  return base::Errorf("{}: {}", what, failed ? failed->text : "unknown failure");
}

base::Result<amqp_socket_t*> newSocket(Connection& c, const CommandLine& o) {
  if (o.protocol == "amqp") {
    amqp_socket_t* s = amqp_tcp_socket_new(c.state_);
    if (s == nullptr) return base::Fail(base::Error("connection.open: out of memory"));
    return s;
  }
  if (o.protocol == "amqps") {
    amqp_socket_t* s = amqp_ssl_socket_new(c.state_);
    if (s == nullptr) return base::Fail(base::Error("connection.open: out of memory"));
    amqp_ssl_socket_set_verify_peer(s, 1);
    amqp_ssl_socket_set_verify_hostname(s, 1);
    // The system's roots.
    if (amqp_ssl_socket_set_cacert(s, "/etc/ssl/certs/ca-certificates.crt") != AMQP_STATUS_OK) {
      return base::Fail(base::Error("connection.open: cannot read the system CA bundle"));
    }
    return s;
  }
  return base::Fail(base::Errorf("connection.open: unsupported protocol [{}]", o.protocol));
}

}  // namespace

base::Result<uint32_t> ReadMessageCount(const CommandLine& o) {
  Connection c;
  if (c.state_ == nullptr) return base::Fail(base::Error("connection.open: out of memory"));
  auto socket = newSocket(c, o);
  if (!socket) return base::Fail(socket.error());
  if (o.port < 1 || o.port > 65535) {
    return base::Fail(base::Errorf("connection.open: port {} out of range", o.port));
  }
  if (const int rc = amqp_socket_open_noblock(*socket, o.host.c_str(), static_cast<int>(o.port),
                                               &kTimeout);
      rc != AMQP_STATUS_OK) {
    amqp_rpc_reply_t reply{};
    reply.reply_type = AMQP_RESPONSE_LIBRARY_EXCEPTION;
    reply.library_error = rc;
    return base::Fail(replyError("connection.open", reply));
  }
  amqp_set_handshake_timeout(c.state_, &kTimeout);
  amqp_set_rpc_timeout(c.state_, &kTimeout);
  const amqp_rpc_reply_t login =
      amqp_login(c.state_, "/", 0, kFrameMax, 0, AMQP_SASL_METHOD_PLAIN, o.username.c_str(),
                 o.password.c_str());
  if (login.reply_type != AMQP_RESPONSE_NORMAL) {
    return base::Fail(replyError("connection.open", login));
  }
  c.loggedIn_ = true;
  amqp_channel_open(c.state_, kChannel);
  if (const auto reply = amqp_get_rpc_reply(c.state_); reply.reply_type != AMQP_RESPONSE_NORMAL) {
    return base::Fail(replyError("channel.open", reply));
  }
  c.channelOpen_ = true;
  const amqp_queue_declare_ok_t* ok =
      amqp_queue_declare(c.state_, kChannel, amqp_cstring_bytes(o.queue.c_str()),
                         /*passive=*/1, /*durable=*/1, /*exclusive=*/0, /*auto_delete=*/0,
                         amqp_empty_table);
  if (ok == nullptr) {
    const auto reply = amqp_get_rpc_reply(c.state_);
    // A refused declare closes the channel.
    c.channelOpen_ = false;
    return base::Fail(replyError("Failed to declare queue", reply));
  }
  return ok->message_count;
}

CommandLine ParseOptions(int argc, char** argv) {
  CommandLine options;
  base::FlagSet flags = NewFlagSet(options);
  flags.ParseOrExit(argc, argv);
  flags.HideSecrets(argc, argv);
  return options;
}

void runMqgauge(int argc, char** argv) {
  const CommandLine options = ParseOptions(argc, argv);
  auto count = ReadMessageCount(options);
  if (!count) base::log::PlainFatal(count.error().Text());
  // The count is the program's one result: a count that did not go out is no success.
  if (auto written = base::PrintResult(fmt::format("{}", *count)); !written) {
    base::log::PlainFatal(written.error().Text());
  }
  ::_exit(0);
}

}  // namespace mqgauge
