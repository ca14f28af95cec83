/*
 * Drives one rabbitmq-c connection from a dedicated pump thread. Each public Pump method wraps its
 * work in a command that Call queues under mu_, wakes the thread through an eventfd and blocks on
 * a future for its result. The thread's loop runs queued commands, then polls the socket and the
 * eventfd, reads frames and dispatches them: deliveries to their channel's ChannelEvents,
 * publisher confirms to waiting promises, closes to connectionLost or channelClosedByBroker. Only
 * the command queue, ended_ and closed_ are shared; once the connection dies the thread fails
 * every queued and later command and exits.
 */
#include "vellord/mq/pump.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.h"

namespace vellord::mq {
namespace {

const base::Error ErrorConnectionClosed("connection closed");
const base::Error ErrorChannelClosed("channel closed");
const base::Error ErrorPublishRefused("publish refused by broker");
const base::Error ErrorNotConfirmed("publish not confirmed");

// The system's CA bundle, for amqps.
constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Splits milliseconds into seconds and microseconds: 1500ms gives tv_sec 1 and tv_usec 500000.
timeval toTimeval(std::chrono::milliseconds d) {
  return timeval{.tv_sec = static_cast<time_t>(d.count() / 1000),
                 .tv_usec = static_cast<suseconds_t>(d.count() % 1000 * 1000)};
}

std::string text(amqp_bytes_t bytes) {
  // A zero-length amqp_bytes_t is turned into an empty string without touching its pointer.
  return bytes.len == 0 ? std::string()
                        : std::string(static_cast<const char*>(bytes.bytes), bytes.len);
}

base::Error libraryError(int status) { return base::Error(amqp_error_string2(status)); }

const base::log::Logger& log() {
  static const base::log::Logger logger = base::log::Module("amq");
  return logger;
}

}  // namespace

// The connection and its thread. Everything but the command queue and the closed flag is
// the pump thread's alone.
class Pump::Thread : public std::enable_shared_from_this<Pump::Thread> {
 public:
  Thread(AmqpUrl url, PumpSettings settings) : url_(std::move(url)), settings_(settings) {}

  ~Thread() {
    if (wake_ >= 0) ::close(wake_);
  }

  // Starts the thread, which dials; gives the dial's result.
  base::Status Start() {
    // Non-blocking, so poke's write and the loop's drain never block; several pokes add up in the
    // counter and are cleared by one read.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return base::Fail(base::Errorf("eventfd: {}", std::strerror(errno)));
    std::promise<base::Status> dialed;
    auto result = dialed.get_future();
    // The detached thread holds a shared_ptr to this Thread, so it stays alive until run returns
    // even after the Pump has gone; shared_from_this needs this object to be owned by a shared_ptr
    // already, as Dial does.
    std::thread([self = shared_from_this(), dialed = std::move(dialed)]() mutable {
      self->run(dialed);
    }).detach();
    // Blocks until run has either dialed and logged in or failed and cleaned up.
    return result.get();
  }

  // Runs `work` on the pump thread and gives its result; "connection closed" at once when
  // the connection has closed, before or while it waited.
  template <class R>
  R Call(std::function<R()> work) {
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    {
      std::lock_guard lock(mu_);
      // Once ended_ is set the pump thread no longer takes commands, so the call fails here
      // instead of waiting forever.
      if (ended_) return base::Fail(ErrorConnectionClosed);
      // The command gets alive false when endCommands drains the queue, so every future is settled
      // either way. Callers may capture references to their arguments, since they block in
      // result.get() until the work has run.
      queue_.push_back([work = std::move(work), done](bool alive) {
        if (alive) {
          done->set_value(work());
        } else {
          done->set_value(base::Fail(ErrorConnectionClosed));
        }
      });
    }
    poke();
    // Must not be called from the pump thread itself, which would wait on its own queue.
    return result.get();
  }

  [[nodiscard]] bool IsClosed() const { return closed_.load(); }

  // --- Commands; pump thread only ---

  base::Result<std::shared_ptr<ChannelEvents>> openChannel(uint16_t channel) {
    onPumpThread();
    if (dead_) return base::Fail(ErrorConnectionClosed);
    auto events = std::make_shared<ChannelEvents>();
    // Registered before channel.open goes out, so a broker close during the RPC finds the entry;
    // reopening a number replaces the old entry and its events.
    channels_[channel] = Channel{events, true};
    amqp_channel_open(conn_, channel);
    if (auto s = rpcReply(channel); !s) return base::Fail(s.error());
    return events;
  }

  base::Status declareQueue(uint16_t channel, const std::string& queue) {
    onPumpThread();
    if (auto s = usable(channel); !s) return s;
    // Durable, shared and kept when unused; a queue already declared with other flags makes the
    // broker close the channel, which rpcReply reports.
    amqp_queue_declare(conn_, channel, amqp_cstring_bytes(queue.c_str()), /*passive=*/0,
                       /*durable=*/1, /*exclusive=*/0, /*auto_delete=*/0, amqp_empty_table);
    return rpcReply(channel);
  }

  base::Status bindQueue(uint16_t channel, const std::string& queue, const std::string& exchange,
                         const std::string& key) {
    onPumpThread();
    if (auto s = usable(channel); !s) return s;
    amqp_queue_bind(conn_, channel, amqp_cstring_bytes(queue.c_str()),
                    amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes(key.c_str()),
                    amqp_empty_table);
    return rpcReply(channel);
  }

  base::Status consume(uint16_t channel, const std::string& queue) {
    onPumpThread();
    if (auto s = usable(channel); !s) return s;
    // A prefetch of 0 sends no basic.qos, leaving the broker's default limit in place.
    if (settings_.prefetch > 0) {
      amqp_basic_qos(conn_, channel, /*prefetch_size=*/0, settings_.prefetch, /*global=*/0);
      if (auto s = rpcReply(channel); !s) return s;
    }
    // no_ack is 0, so every delivery waits for an Ack or Nack; the empty consumer tag lets the
    // broker choose one.
    amqp_basic_consume(conn_, channel, amqp_cstring_bytes(queue.c_str()), amqp_empty_bytes,
                       /*no_local=*/0, /*no_ack=*/0, /*exclusive=*/0, amqp_empty_table);
    return rpcReply(channel);
  }

  base::Status confirmSelect(uint16_t channel) {
    onPumpThread();
    if (auto s = usable(channel); !s) return s;
    amqp_confirm_select(conn_, channel);
    if (auto s = rpcReply(channel); !s) return s;
    // Started only after the broker has answered, matching its count from 1; a second
    // confirmSelect restarts the count and drops unanswered promises unset.
    confirms_[channel] = Confirms{};
    return base::Ok();
  }

  // Publishes each message; what tells of each one's confirm (a ready outcome on a channel
  // not in confirm mode, or for a message that could not be sent).
  std::vector<std::shared_future<base::Status>> publishAll(uint16_t channel,
                                                           std::span<const Outgoing> messages) {
    onPumpThread();
    std::vector<std::shared_future<base::Status>> out;
    out.reserve(messages.size());
    // Each message is sent independently; once one send kills the connection, usable fails the
    // rest at once.
    for (const Outgoing& m : messages) out.push_back(publish(channel, m));
    return out;
  }

  base::Status ack(uint16_t channel, uint64_t tag) {
    onPumpThread();
    if (auto s = usable(channel); !s) return s;
    return sent(amqp_basic_ack(conn_, channel, tag, /*multiple=*/0));
  }

  base::Status nack(uint16_t channel, uint64_t tag, bool requeue) {
    onPumpThread();
    if (auto s = usable(channel); !s) return s;
    return sent(amqp_basic_nack(conn_, channel, tag, /*multiple=*/0, requeue ? 1 : 0));
  }

  base::Status close() {
    onPumpThread();
    // Closing a dead connection is a no-op reporting success.
    if (dead_) return base::Ok();
    // The broker's answer is not looked at; channels are finished with no cause, marking an
    // orderly close, and dead_ then ends the loop.
    amqp_connection_close(conn_, AMQP_REPLY_SUCCESS);
    finishChannels(std::nullopt);
    return base::Ok();
  }

 private:
  // `open` turns false on a close from the broker or the connection; the entry stays, so usable
  // reports "channel closed" until openChannel replaces it.
  struct Channel {
    std::shared_ptr<ChannelEvents> events;
    bool open = false;
  };
  // The publishes of a channel in confirm mode that the broker has not answered yet, by
  // their sequence number (the broker counts from 1 after confirm.select).
  struct Confirms {
    // Sequence number the next publish on this channel will get; `waiting` maps each unanswered
    // one to its promise.
    uint64_t next = 1;
    std::map<uint64_t, std::promise<base::Status>> waiting;
  };
  using Command = std::function<void(bool alive)>;

  // rabbitmq-c's connection state is not thread-safe: it is touched on the pump thread
  // alone. Checked where the tests run (builds with assertions, and the sanitizer build); the
  // comparison is cheap, but a release build trusts the design.
  void onPumpThread() const {
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
    // owner_ is set at the very start of run, so any rabbitmq-c call from another thread aborts
    // here in checked builds.
    if (std::this_thread::get_id() != owner_) {
      std::fputs("vellord: rabbitmq-c called outside its connection's pump thread\n", stderr);
      std::abort();
    }
#endif
  }

  // An already-settled future, for outcomes known at publish time.
  static std::shared_future<base::Status> ready(base::Status s) {
    std::promise<base::Status> p;
    p.set_value(std::move(s));
    return p.get_future().share();
  }

  std::shared_future<base::Status> publish(uint16_t channel, const Outgoing& m) {
    if (auto s = usable(channel); !s) return ready(s);
    amqp_basic_properties_t props{};
    props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG;
    // Every message is labelled JSON, whatever the Outgoing holds.
    props.content_type = amqp_cstring_bytes("application/json");
    // Persistent: a message the broker has confirmed outlives a restart of the broker.
    props.delivery_mode = AMQP_DELIVERY_PERSISTENT;
    // rabbitmq-c's bytes type has a non-const pointer; basic_publish only reads the body.
    const amqp_bytes_t bytes{m.body.size(), const_cast<char*>(m.body.data())};
    base::Status s = sent(amqp_basic_publish(conn_, channel,
                                             amqp_cstring_bytes(m.exchange.c_str()),
                                             amqp_cstring_bytes(m.routingKey.c_str()),
                                             /*mandatory=*/0, /*immediate=*/0, &props, bytes));
    auto it = confirms_.find(channel);
    // A failed send or a channel not in confirm mode gets its outcome now; the sequence number
    // then does not advance.
    if (!s || it == confirms_.end()) return ready(std::move(s));
    // The n-th publish after confirm.select waits under n, the tag the broker will ack or nack it
    // by.
    std::promise<base::Status>& p = it->second.waiting[it->second.next++];
    return p.get_future().share();
  }

  // The broker's basic.ack or basic.nack of publishes on `channel`.
  void settle(uint16_t channel, uint64_t tag, bool multiple, const base::Status& outcome) {
    auto it = confirms_.find(channel);
    if (it == confirms_.end()) return;
    auto& waiting = it->second.waiting;
    // With `multiple`, every waiting tag up to and including `tag` is settled: waiting {3, 4, 5}
    // and an ack of 4 settle 3 and 4. Without it, only `tag` itself, if still waiting.
    auto end = multiple ? waiting.upper_bound(tag) : waiting.find(tag);
    auto begin = multiple ? waiting.begin() : end;
    if (!multiple) {
      // A single tag not waiting (unknown or already settled) is ignored.
      if (end == waiting.end()) return;
      ++end;
    }
    for (auto p = begin; p != end; ++p) p->second.set_value(outcome);
    waiting.erase(begin, end);
  }

  // The channel's unanswered publishes fail with `cause`; the channel leaves confirm mode.
  void dropConfirms(uint16_t channel, const base::Error& cause) {
    auto it = confirms_.find(channel);
    if (it == confirms_.end()) return;
    for (auto& [tag, p] : it->second.waiting) p.set_value(base::Fail(cause));
    // With the entry gone, later publishes on the channel resolve at once instead of waiting for
    // confirms that cannot come.
    confirms_.erase(it);
  }

  void poke() const {
    // Adds one to the eventfd counter so a poll on it returns; a failed write is ignored.
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  base::Status dial() {
    onPumpThread();
    conn_ = amqp_new_connection();
    if (conn_ == nullptr) return base::Fail(base::Error("out of memory"));
    // TLS or plain TCP by the URL's scheme; the socket belongs to conn_ and goes with it.
    amqp_socket_t* socket = url_.tls ? amqp_ssl_socket_new(conn_) : amqp_tcp_socket_new(conn_);
    if (socket == nullptr) return base::Fail(base::Error("could not make a socket"));
    if (url_.tls) {
      // Checks the broker's certificate and host name against the system CA bundle.
      amqp_ssl_socket_set_verify_peer(socket, 1);
      amqp_ssl_socket_set_verify_hostname(socket, 1);
      if (int s = amqp_ssl_socket_set_cacert(socket, kCaBundle); s != AMQP_STATUS_OK) {
        return base::Fail(libraryError(s));
      }
    }
    const timeval connectTimeout = toTimeval(settings_.connectTimeout);
    // Bounded by connectTimeout instead of the system's own connect time-out.
    if (int s = amqp_socket_open_noblock(socket, url_.host.c_str(), url_.port, &connectTimeout);
        s != AMQP_STATUS_OK) {
      return base::Fail(libraryError(s));
    }
    const timeval rpcTimeout = toTimeval(settings_.rpcTimeout);
    // Bounds every later wait for an RPC answer; running past it is a library exception, which
    // rpcReply treats as a lost connection.
    amqp_set_rpc_timeout(conn_, &rpcTimeout);

    // Asks the broker to say when it cancels a consumer (a deleted queue), which it otherwise
    // does silently.
    amqp_table_entry_t capability;
    capability.key = amqp_cstring_bytes("consumer_cancel_notify");
    capability.value.kind = AMQP_FIELD_KIND_BOOLEAN;
    capability.value.value.boolean = 1;
    amqp_table_entry_t property;
    property.key = amqp_cstring_bytes("capabilities");
    property.value.kind = AMQP_FIELD_KIND_TABLE;
    // The table and its entries live on this stack frame; login sends them before returning.
    property.value.value.table = amqp_table_t{1, &capability};
    const amqp_table_t properties{1, &property};

    // Default channel limit and frame size; heartbeatSeconds is negotiated with the broker here.
    const amqp_rpc_reply_t reply = amqp_login_with_properties(
        conn_, url_.vhost.c_str(), AMQP_DEFAULT_MAX_CHANNELS, AMQP_DEFAULT_FRAME_SIZE,
        settings_.heartbeatSeconds, &properties, AMQP_SASL_METHOD_PLAIN, url_.user.c_str(),
        url_.password.c_str());
    if (reply.reply_type == AMQP_RESPONSE_NORMAL) return base::Ok();
    // A broker refusal such as bad credentials or vhost arrives as connection.close and is
    // reported with its code and text.
    if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION &&
        reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
      const auto* close = static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
      return base::Fail(base::Errorf("connection closed by broker: {} {}", close->reply_code,
                                     text(close->reply_text)));
    }
    if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION) {
      return base::Fail(libraryError(reply.library_error));
    }
    return base::Fail(base::Error("login failed"));
  }

  void run(std::promise<base::Status>& dialed) {
    // Set before dial, whose own onPumpThread check depends on it.
    owner_ = std::this_thread::get_id();
    if (auto s = dial(); !s) {
      // Failing queued commands before setting the promise leaves the connection marked ended and
      // closed by the time Start returns.
      endCommands();
      if (conn_ != nullptr) amqp_destroy_connection(conn_);
      conn_ = nullptr;
      closed_ = true;
      dialed.set_value(base::Fail(s.error()));
      return;
    }
    dialed.set_value(base::Ok());
    loop();
    // The loop ends only once dead_ is set; commands still queued then fail, and so does every
    // later Call.
    endCommands();
    amqp_destroy_connection(conn_);
    conn_ = nullptr;
  }

  void loop() {
    onPumpThread();
    const int sockfd = amqp_socket_get_sockfd(amqp_get_socket(conn_));
    while (!dead_) {
      runCommands();
      // A command may have lost the connection; conn_ must not be read from then.
      if (dead_) break;

      amqp_frame_t frame;
      const timeval zero{0, 0};
      int status = AMQP_STATUS_TIMEOUT;
      // Frames of other channels that came during a command wait in the client's own queue,
      // where poll would not see them.
      if (amqp_frames_enqueued(conn_) || amqp_data_in_buffer(conn_)) {
        status = amqp_simple_wait_frame_noblock(conn_, &frame, &zero);
      }
      if (status == AMQP_STATUS_TIMEOUT) {
        pollfd fds[] = {{sockfd, POLLIN, 0}, {wake_, POLLIN, 0}};
        ::poll(fds, 2, 1000);
        if (fds[1].revents & POLLIN) {
          uint64_t count;
          (void)!::read(wake_, &count, sizeof count);
        }
        // Also services the heartbeats, at least once a second.
        status = amqp_simple_wait_frame_noblock(conn_, &frame, &zero);
      }
      // Nothing arrived: back to the queued commands.
      if (status == AMQP_STATUS_TIMEOUT) continue;
      if (status != AMQP_STATUS_OK) {
        connectionLost(libraryError(status));
        break;
      }
      dispatch(frame);
    }
  }

  void runCommands() {
    for (;;) {
      Command command;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        command = std::move(queue_.front());
        queue_.pop_front();
      }
      command(true);
    }
  }

  // Fails every command still queued, and every later one at once.
  void endCommands() {
    std::deque<Command> left;
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      left.swap(queue_);
    }
    // Run outside the lock with alive false, settling each waiting caller with "connection
    // closed".
    for (Command& c : left) c(false);
  }

  void dispatch(const amqp_frame_t& frame) {
    onPumpThread();
    // Content header and body frames are read together with their method by amqp_read_message; a
    // stray one is ignored.
    if (frame.frame_type != AMQP_FRAME_METHOD) return;
    const amqp_channel_t channel = frame.channel;
    switch (frame.payload.method.id) {
      case AMQP_BASIC_DELIVER_METHOD: {
        const auto* deliver = static_cast<const amqp_basic_deliver_t*>(frame.payload.method.decoded);
        Delivery delivery;
        delivery.deliveryTag = deliver->delivery_tag;
        delivery.routingKey = text(deliver->routing_key);
        delivery.exchange = text(deliver->exchange);
        delivery.redelivered = deliver->redelivered != 0;
        amqp_message_t message;
        // Reads the header and body frames that follow basic.deliver; a failure leaves the stream
        // out of step, so the connection is given up.
        const amqp_rpc_reply_t reply = amqp_read_message(conn_, channel, &message, 0);
        if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
          connectionLost(reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION
                             ? libraryError(reply.library_error)
                             : base::Error("could not read a delivery"));
          return;
        }
        delivery.body = text(message.body);
        if (message.properties._flags & AMQP_BASIC_CONTENT_TYPE_FLAG) {
          delivery.contentType = text(message.properties.content_type);
        }
        amqp_destroy_message(&message);
        // Copied out: the client's buffers may go.
        amqp_maybe_release_buffers_on_channel(conn_, channel);
        // A delivery for an unknown or closed channel is not passed on.
        if (auto it = channels_.find(channel); it != channels_.end() && it->second.open) {
          it->second.events->Push(std::move(delivery));
        }
        return;
      }
      case AMQP_BASIC_ACK_METHOD: {
        const auto* ack = static_cast<const amqp_basic_ack_t*>(frame.payload.method.decoded);
        // Publisher confirms from the broker, settled by tag.
        settle(channel, ack->delivery_tag, ack->multiple != 0, base::Ok());
        return;
      }
      case AMQP_BASIC_NACK_METHOD: {
        const auto* nack = static_cast<const amqp_basic_nack_t*>(frame.payload.method.decoded);
        settle(channel, nack->delivery_tag, nack->multiple != 0, base::Fail(ErrorPublishRefused));
        return;
      }
      case AMQP_CHANNEL_CLOSE_METHOD: {
        const auto* close = static_cast<const amqp_channel_close_t*>(frame.payload.method.decoded);
        channelClosedByBroker(channel, close->reply_code, text(close->reply_text));
        return;
      }
      case AMQP_CONNECTION_CLOSE_METHOD: {
        const auto* close =
            static_cast<const amqp_connection_close_t*>(frame.payload.method.decoded);
        base::Error cause = base::Errorf("connection closed by broker: {} {}", close->reply_code,
                                         text(close->reply_text));
        // Answers with close-ok as AMQP requires, then finishes every channel with the broker's
        // reason.
        amqp_connection_close_ok_t ok{};
        amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
        connectionLost(std::move(cause));
        return;
      }
      case AMQP_BASIC_CANCEL_METHOD:
        // The broker cancelled the consumer: its stream ends, but the channel stays open, so
        // deliveries already handed out can still be acked or nacked.
        if (auto it = channels_.find(channel); it != channels_.end()) {
          it->second.events->PostCancel();
          it->second.events->EndStream();
        }
        return;
      case AMQP_BASIC_RETURN_METHOD: {
        amqp_message_t message;
        // Reads and frees a message the broker returned, which is only logged.
        const amqp_rpc_reply_t reply = amqp_read_message(conn_, channel, &message, 0);
        if (reply.reply_type == AMQP_RESPONSE_NORMAL) amqp_destroy_message(&message);
        log().Debug("Returned message on channel {}", channel);
        return;
      }
      // Flow control by the broker is only logged; publishes are not held back.
      case AMQP_CONNECTION_BLOCKED_METHOD:
        log().Debug("Connection blocked by broker");
        return;
      case AMQP_CONNECTION_UNBLOCKED_METHOD:
        log().Debug("Connection unblocked by broker");
        return;
      default:
        return;
    }
  }

  // A command may go on the wire on `channel`.
  base::Status usable(uint16_t channel) const {
    // A channel never opened is reported like a closed one.
    if (dead_) return base::Fail(ErrorConnectionClosed);
    auto it = channels_.find(channel);
    if (it == channels_.end() || !it->second.open) return base::Fail(ErrorChannelClosed);
    return base::Ok();
  }

  // The outcome of a method sent without waiting for an answer; a failure here is the
  // socket's, so the connection is gone.
  base::Status sent(int status) {
    // A method that failed to go out means the socket failed, so the whole connection is given up,
    // not just the channel.
    if (status == AMQP_STATUS_OK) return base::Ok();
    base::Error cause = libraryError(status);
    connectionLost(cause);
    return base::Fail(cause);
  }

  // The answer to the RPC just sent on `channel`.
  base::Status rpcReply(uint16_t channel) {
    const amqp_rpc_reply_t reply = amqp_get_rpc_reply(conn_);
    switch (reply.reply_type) {
      case AMQP_RESPONSE_NORMAL:
        return base::Ok();
      case AMQP_RESPONSE_SERVER_EXCEPTION:
        // The broker refused the RPC by closing the channel, e.g. a queue declared with other
        // flags; only that channel is finished.
        if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
          const auto* close = static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
          return base::Fail(channelClosedByBroker(channel, close->reply_code,
                                                  text(close->reply_text)));
        }
        if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
          const auto* close = static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
          base::Error cause = base::Errorf("connection closed by broker: {} {}",
                                           close->reply_code, text(close->reply_text));
          amqp_connection_close_ok_t ok{};
          amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
          connectionLost(cause);
          return base::Fail(cause);
        }
        // Any other server reply to the RPC fails the command and leaves the connection and
        // channels as they are.
        return base::Fail(base::Error("unexpected answer from broker"));
      case AMQP_RESPONSE_LIBRARY_EXCEPTION: {
        // A socket error, a missed heartbeat or an RPC time-out: the client has closed the
        // connection.
        base::Error cause = libraryError(reply.library_error);
        connectionLost(cause);
        return base::Fail(cause);
      }
      default: {
        base::Error cause("no answer from broker");
        connectionLost(cause);
        return base::Fail(cause);
      }
    }
  }

  // The broker closed `channel`: answer, mark it closed, tell its user.
  base::Error channelClosedByBroker(uint16_t channel, int code, const std::string& reason) {
    base::Error cause = base::Errorf("channel closed by broker: {} {}", code, reason);
    amqp_channel_close_ok_t ok{};
    // close-ok is sent so the broker can let the channel number be reused.
    amqp_send_method(conn_, channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
    amqp_maybe_release_buffers_on_channel(conn_, channel);
    // Only an open channel is notified, so its user gets one close at most.
    if (auto it = channels_.find(channel); it != channels_.end() && it->second.open) {
      it->second.open = false;
      it->second.events->PostClose(cause);
      it->second.events->EndStream();
    }
    dropConfirms(channel, cause);
    return cause;
  }

  void connectionLost(const base::Error& cause) {
    // Only the first cause is reported; later failures on a dead connection change nothing.
    if (dead_) return;
    finishChannels(cause);
  }

  // Every open channel's notification with `cause` (none: an orderly close), the end of
  // every stream, and the connection marked closed.
  void finishChannels(const std::optional<base::Error>& cause) {
    // dead_ stops all further sends and ends the loop; closed_ lets IsClosed see it from other
    // threads.
    dead_ = true;
    closed_ = true;
    for (auto& [number, channel] : channels_) {
      // Every stream is ended, even a closed channel's, but PostClose goes only to channels still
      // open.
      if (channel.open) channel.events->PostClose(cause);
      channel.open = false;
      channel.events->EndStream();
    }
    while (!confirms_.empty()) {
      // An orderly close, which has no cause, fails unanswered publishes with "connection closed".
      dropConfirms(confirms_.begin()->first, cause.value_or(ErrorConnectionClosed));
    }
  }

  const AmqpUrl url_;
  const PumpSettings settings_;
  // -1 until Start has made the eventfd; the destructor closes it only then.
  int wake_ = -1;
  // Written on the pump thread and read by IsClosed from any thread, hence atomic.
  std::atomic<bool> closed_{false};

  std::mutex mu_;
  std::deque<Command> queue_;  // guarded by mu_
  bool ended_ = false;         // guarded by mu_

  // The pump thread's alone.
  std::thread::id owner_;  // set first thing on the pump thread, before anyone can call in
  amqp_connection_state_t conn_ = nullptr;
  bool dead_ = false;
  std::map<uint16_t, Channel> channels_;
  std::map<uint16_t, Confirms> confirms_;
};

base::Result<std::shared_ptr<Pump>> Pump::Dial(const AmqpUrl& url, uint64_t generation,
                                               const PumpSettings& settings) {
  // Start needs the Thread to be shared-owned already, for shared_from_this.
  auto thread = std::make_shared<Thread>(url, settings);
  if (auto s = thread->Start(); !s) return base::Fail(s.error());
  return std::shared_ptr<Pump>(new Pump(generation, settings, std::move(thread)));
}

Pump::Pump(uint64_t generation, PumpSettings settings, std::shared_ptr<Thread> thread)
    : generation_(generation), settings_(settings), thread_(std::move(thread)) {}

// Close returns at once when the thread has already ended.
Pump::~Pump() { Close(); }

base::Result<std::shared_ptr<ChannelEvents>> Pump::OpenChannel(uint16_t channel) {
  return thread_->Call<base::Result<std::shared_ptr<ChannelEvents>>>(
      [t = thread_.get(), channel] { return t->openChannel(channel); });
}

base::Status Pump::DeclareQueue(uint16_t channel, const std::string& queue) {
  return thread_->Call<base::Status>(
      [t = thread_.get(), channel, &queue] { return t->declareQueue(channel, queue); });
}

base::Status Pump::BindQueue(uint16_t channel, const std::string& queue,
                             const std::string& exchange, const std::string& key) {
  return thread_->Call<base::Status>([t = thread_.get(), channel, &queue, &exchange, &key] {
    return t->bindQueue(channel, queue, exchange, key);
  });
}

base::Status Pump::Consume(uint16_t channel, const std::string& queue) {
  return thread_->Call<base::Status>(
      [t = thread_.get(), channel, &queue] { return t->consume(channel, queue); });
}

base::Status Pump::ConfirmSelect(uint16_t channel) {
  return thread_->Call<base::Status>(
      [t = thread_.get(), channel] { return t->confirmSelect(channel); });
}

std::vector<base::Status> Pump::PublishAll(uint16_t channel, std::span<const Outgoing> messages) {
  using Confirmations = std::vector<std::shared_future<base::Status>>;
  // Call itself fails only once the connection has ended; every message then gets that same error.
  auto sent = thread_->Call<base::Result<Confirmations>>(
      [t = thread_.get(), channel, messages]() -> base::Result<Confirmations> {
        return t->publishAll(channel, messages);
      });
  std::vector<base::Status> out;
  out.reserve(messages.size());
  if (!sent) {
    out.assign(messages.size(), base::Fail(sent.error()));
    return out;
  }
  // One deadline for all: the broker confirms them together.
  const auto deadline = std::chrono::steady_clock::now() + settings_.rpcTimeout;
  for (const std::shared_future<base::Status>& confirm : *sent) {
    if (confirm.wait_until(deadline) == std::future_status::ready) {
      out.push_back(confirm.get());
    } else {
      // A late confirm stays pending on the pump thread and is settled there unseen; the caller is
      // told "publish not confirmed".
      out.push_back(base::Fail(ErrorNotConfirmed));
    }
  }
  return out;
}

base::Status Pump::Publish(uint16_t channel, const std::string& exchange, const std::string& key,
                           const std::string& body) {
  const Outgoing one{exchange, key, body};
  return PublishAll(channel, std::span<const Outgoing>(&one, 1)).front();
}

base::Status Pump::Ack(uint16_t channel, uint64_t deliveryTag) {
  return thread_->Call<base::Status>(
      [t = thread_.get(), channel, deliveryTag] { return t->ack(channel, deliveryTag); });
}

base::Status Pump::Nack(uint16_t channel, uint64_t deliveryTag, bool requeue) {
  return thread_->Call<base::Status>([t = thread_.get(), channel, deliveryTag, requeue] {
    return t->nack(channel, deliveryTag, requeue);
  });
}

void Pump::Close() {
  (void)thread_->Call<base::Status>([t = thread_.get()] { return t->close(); });
}

// Read straight from the atomic flag, without a round trip to the pump thread.
bool Pump::IsClosed() const { return thread_->IsClosed(); }

}  // namespace vellord::mq
