#include "tests/support/amqp_broker.h"

#include <amqp_tcp_socket.h>
#include <sys/time.h>

#include <utility>

#include <gtest/gtest.h>

#include "base/amqp/reply.h"

namespace test_support {
namespace {

constexpr timeval kTimeout{.tv_sec = 10, .tv_usec = 0};

// rabbitmq-c takes byte ranges as non-const, but only reads them.
amqp_bytes_t bytes(std::string_view s) {
  return amqp_bytes_t{.len = s.size(), .bytes = const_cast<char*>(s.data())};
}

}  // namespace

base::Result<AmqpConnection> AmqpConnection::Open(const AmqpServer& server) {
  const std::string what = fmt::format("cannot connect to RabbitMQ at {}:{} as {}", server.host,
                                       server.port, server.user);
  AmqpConnection connection(amqp_new_connection());
  if (connection.state_ == nullptr) return base::Fail(base::Error("RabbitMQ: out of memory"));
  connection.broken_ = true;  // nothing to close politely until the socket is open
  amqp_socket_t* socket = amqp_tcp_socket_new(connection.state_);
  if (socket == nullptr) return base::Fail(base::Errorf("{}: cannot make a socket", what));
  timeval timeout = kTimeout;
  const int opened =
      amqp_socket_open_noblock(socket, server.host.c_str(), server.port, &timeout);
  if (opened != AMQP_STATUS_OK) {
    return base::Fail(base::Errorf("{}: {}", what, amqp_error_string2(opened)));
  }
  amqp_set_handshake_timeout(connection.state_, &timeout);
  amqp_set_rpc_timeout(connection.state_, &timeout);
  connection.broken_ = false;
  auto login = connection.checkReply(
      what, amqp_login(connection.state_, server.vhost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE,
                       /*heartbeat=*/0, AMQP_SASL_METHOD_PLAIN, server.user.c_str(),
                       server.password.c_str()));
  if (!login) return base::Fail(login.error());
  auto channel = connection.openChannel();
  if (!channel) return base::Fail(what, channel.error());
  return connection;
}

AmqpConnection::AmqpConnection(AmqpConnection&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), broken_(other.broken_) {}

AmqpConnection& AmqpConnection::operator=(AmqpConnection&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::exchange(other.state_, nullptr);
    broken_ = other.broken_;
  }
  return *this;
}

AmqpConnection::~AmqpConnection() { close(); }

void AmqpConnection::close() {
  if (state_ == nullptr) return;
  if (!broken_) amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(state_);
  state_ = nullptr;
}

base::Status AmqpConnection::openChannel() {
  amqp_channel_open(state_, kChannel);
  auto opened = checkReply("cannot open a channel", amqp_get_rpc_reply(state_));
  if (!opened) return opened;
  amqp_confirm_select(state_, kChannel);
  return checkReply("cannot turn on publisher confirms", amqp_get_rpc_reply(state_));
}

base::Status AmqpConnection::channelClosed(const base::Error& error) {
  amqp_channel_close_ok_t ok{};
  // A broker that closes the channel it is being reopened on gets no second try.
  if (reopening_ ||
      amqp_send_method(state_, kChannel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok) != AMQP_STATUS_OK) {
    broken_ = true;
    return base::Fail(error);
  }
  reopening_ = true;
  auto reopened = openChannel();
  reopening_ = false;
  if (!reopened) {
    broken_ = true;
    return base::Fail(base::Errorf("{} (and reopening it failed: {})", error.Text(),
                                   reopened.error().Text()));
  }
  return base::Fail(error);
}

base::Status AmqpConnection::checkReply(std::string_view what, const amqp_rpc_reply_t& reply) {
  const auto failed = base::amqp::CheckReply(reply);
  if (!failed) return base::Ok();
  if (failed->failure == base::amqp::ReplyFailure::kChannelClosed) {
    return channelClosed(base::Errorf("{}: {}", what, failed->text));
  }
  // Time-outs, socket errors and a closed connection leave it in no state to go on with.
  broken_ = true;
  if (failed->failure == base::amqp::ReplyFailure::kConnectionClosed) {
    amqp_connection_close_ok_t ok{};
    amqp_send_method(state_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
  }
  return base::Fail(base::Errorf("{}: {}", what, failed->text));
}

base::Status AmqpConnection::DeclareExchange(std::string_view name, std::string_view type,
                                             bool durable) {
  amqp_maybe_release_buffers(state_);
  amqp_exchange_declare(state_, kChannel, bytes(name), bytes(type), /*passive=*/0, durable,
                        /*auto_delete=*/0, /*internal=*/0, amqp_empty_table);
  return checkReply(fmt::format("cannot declare the exchange \"{}\"", name),
                    amqp_get_rpc_reply(state_));
}

base::Status AmqpConnection::DeclareQueue(std::string_view name, bool passive) {
  amqp_maybe_release_buffers(state_);
  amqp_queue_declare(state_, kChannel, bytes(name), passive, /*durable=*/0, /*exclusive=*/0,
                     /*auto_delete=*/0, amqp_empty_table);
  return checkReply(fmt::format("cannot declare the queue \"{}\"", name),
                    amqp_get_rpc_reply(state_));
}

base::Status AmqpConnection::DeleteQueue(std::string_view name) {
  amqp_maybe_release_buffers(state_);
  amqp_queue_delete(state_, kChannel, bytes(name), /*if_unused=*/0, /*if_empty=*/0);
  return checkReply(fmt::format("cannot delete the queue \"{}\"", name),
                    amqp_get_rpc_reply(state_));
}

base::Status AmqpConnection::BindQueue(std::string_view queue, std::string_view exchange,
                                       std::string_view routing_key) {
  amqp_maybe_release_buffers(state_);
  amqp_queue_bind(state_, kChannel, bytes(queue), bytes(exchange), bytes(routing_key),
                  amqp_empty_table);
  return checkReply(fmt::format("cannot bind the queue \"{}\" to the exchange \"{}\" via \"{}\"",
                                queue, exchange, routing_key),
                    amqp_get_rpc_reply(state_));
}

base::Status AmqpConnection::Publish(std::string_view exchange, std::string_view routing_key,
                                     std::string_view body) {
  amqp_maybe_release_buffers(state_);
  const std::string what =
      fmt::format("cannot publish to the exchange \"{}\" via \"{}\"", exchange, routing_key);
  amqp_basic_properties_t properties{};
  properties._flags = AMQP_BASIC_DELIVERY_MODE_FLAG;
  properties.delivery_mode = AMQP_DELIVERY_PERSISTENT;
  const int sent = amqp_basic_publish(state_, kChannel, bytes(exchange), bytes(routing_key),
                                      /*mandatory=*/1, /*immediate=*/0, &properties, bytes(body));
  if (sent != AMQP_STATUS_OK) {
    broken_ = true;
    return base::Fail(base::Errorf("{}: {}", what, amqp_error_string2(sent)));
  }
  return waitForConfirm(what);
}

// The broker answers a confirmed publish with basic.ack, after a basic.return (with the whole
// message) when nothing was bound for it, or with a channel close when the exchange is missing.
base::Status AmqpConnection::waitForConfirm(std::string_view what) {
  bool returned = false;
  for (;;) {
    amqp_frame_t frame;
    timeval timeout = kTimeout;
    const int got = amqp_simple_wait_frame_noblock(state_, &frame, &timeout);
    if (got != AMQP_STATUS_OK) {
      broken_ = true;
      return base::Fail(base::Errorf("{}: no confirm: {}", what, amqp_error_string2(got)));
    }
    if (frame.frame_type != AMQP_FRAME_METHOD) continue;
    switch (frame.payload.method.id) {
      case AMQP_BASIC_ACK_METHOD:
        if (returned) {
          return base::Fail(base::Errorf("{}: the broker routed the message to no queue", what));
        }
        return base::Ok();
      case AMQP_BASIC_NACK_METHOD:
        return base::Fail(base::Errorf("{}: the broker refused the message", what));
      case AMQP_BASIC_RETURN_METHOD: {
        returned = true;
        amqp_message_t message;
        auto read = checkReply(what, amqp_read_message(state_, frame.channel, &message, 0));
        if (!read) return read;
        amqp_destroy_message(&message);
        break;
      }
      case AMQP_CHANNEL_CLOSE_METHOD:
      case AMQP_CONNECTION_CLOSE_METHOD: {
        amqp_rpc_reply_t reply{};
        reply.reply_type = AMQP_RESPONSE_SERVER_EXCEPTION;
        reply.reply = frame.payload.method;
        return checkReply(what, reply);
      }
      default:
        break;
    }
  }
}

base::Result<AmqpConnection::QueueCounts> AmqpConnection::Counts(std::string_view queue) {
  amqp_maybe_release_buffers(state_);
  const amqp_queue_declare_ok_t* ok =
      amqp_queue_declare(state_, kChannel, bytes(queue), /*passive=*/1, /*durable=*/0,
                         /*exclusive=*/0, /*auto_delete=*/0, amqp_empty_table);
  if (auto s = checkReply(fmt::format("cannot count the queue \"{}\"", queue),
                          amqp_get_rpc_reply(state_));
      !s) {
    return base::Fail(s.error());
  }
  return QueueCounts{.ready = ok->message_count, .consumers = ok->consumer_count};
}

base::Result<uint32_t> AmqpConnection::Purge(std::string_view queue) {
  amqp_maybe_release_buffers(state_);
  const amqp_queue_purge_ok_t* ok = amqp_queue_purge(state_, kChannel, bytes(queue));
  if (auto s = checkReply(fmt::format("cannot purge the queue \"{}\"", queue),
                          amqp_get_rpc_reply(state_));
      !s) {
    return base::Fail(s.error());
  }
  return ok->message_count;
}

base::Result<std::optional<AmqpConnection::Message>> AmqpConnection::GetMessage(
    std::string_view queue) {
  amqp_maybe_release_buffers(state_);
  const std::string what = fmt::format("cannot get from the queue \"{}\"", queue);
  const amqp_rpc_reply_t reply = amqp_basic_get(state_, kChannel, bytes(queue), /*no_ack=*/1);
  if (auto ok = checkReply(what, reply); !ok) return base::Fail(ok.error());
  if (reply.reply.id == AMQP_BASIC_GET_EMPTY_METHOD) return std::optional<Message>();
  const auto* got = static_cast<const amqp_basic_get_ok_t*>(reply.reply.decoded);
  Message out;
  out.routingKey = std::string(base::amqp::Text(got->routing_key));
  out.redelivered = got->redelivered != 0;
  amqp_message_t message;
  if (auto read = checkReply(what, amqp_read_message(state_, kChannel, &message, 0)); !read) {
    return base::Fail(read.error());
  }
  out.body = std::string(base::amqp::Text(message.body));
  const amqp_basic_properties_t& p = message.properties;
  if (p._flags & AMQP_BASIC_CONTENT_TYPE_FLAG) {
    out.contentType = std::string(base::amqp::Text(p.content_type));
  }
  if (p._flags & AMQP_BASIC_DELIVERY_MODE_FLAG) out.deliveryMode = p.delivery_mode;
  amqp_destroy_message(&message);
  return std::optional<Message>(std::move(out));
}

base::Result<std::optional<std::string>> AmqpConnection::Get(std::string_view queue) {
  auto message = GetMessage(queue);
  if (!message) return base::Fail(message.error());
  if (!*message) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*message)->body));
}

base::Status DeclareQuarnExchange(AmqpConnection& connection) {
  return connection.DeclareExchange(kQuarnExchange, "topic", /*durable=*/true);
}

base::Result<QuarnBroker> QuarnBroker::Open() {
  auto server = Amqp();
  if (!server) return base::Fail(server.error());
  auto admin = AmqpConnection::Open(*server);
  if (!admin) return base::Fail(admin.error());
  if (auto declared = DeclareQuarnExchange(*admin); !declared) {
    return base::Fail(declared.error());
  }
  return QuarnBroker{.server = std::move(*server), .admin = std::move(*admin)};
}

base::Result<AmqpQueue> QuarnBroker::BoundQueue(std::string_view keyPrefix) {
  auto queue = AmqpQueue::Declare();
  if (!queue) return base::Fail(queue.error());
  if (auto bound = admin.BindQueue(queue->Name(), kQuarnExchange,
                                   std::string(keyPrefix) + queue->Name());
      !bound) {
    return base::Fail(bound.error());
  }
  return queue;
}

base::Result<AmqpQueue> AmqpQueue::Declare() {
  auto server = Amqp();
  if (!server) return base::Fail(server.error());
  auto connection = AmqpConnection::Open(*server);
  if (!connection) return base::Fail(connection.error());
  std::string name = UniqueName("quarn_test");
  if (auto declared = connection->DeclareQueue(name); !declared) {
    return base::Fail(declared.error());
  }
  return AmqpQueue(std::move(*server), std::move(name));
}

AmqpQueue::AmqpQueue(AmqpServer server, std::string name)
    : server_(std::move(server)), name_(std::move(name)) {}

AmqpQueue::AmqpQueue(AmqpQueue&& other) noexcept
    : server_(std::move(other.server_)), name_(std::exchange(other.name_, {})) {}

AmqpQueue& AmqpQueue::operator=(AmqpQueue&& other) noexcept {
  if (this != &other) {
    remove();
    server_ = std::move(other.server_);
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

AmqpQueue::~AmqpQueue() { remove(); }

void AmqpQueue::remove() {
  if (name_.empty()) return;
  const std::string name = std::exchange(name_, {});
  auto connection = AmqpConnection::Open(server_);
  base::Status deleted =
      connection ? connection->DeleteQueue(name) : base::Status(base::Fail(connection.error()));
  if (!deleted) ADD_FAILURE() << "cannot delete the test queue " << name << ": "
                              << deleted.error().Text();
}

}  // namespace test_support
