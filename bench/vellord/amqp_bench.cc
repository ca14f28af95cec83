// Amqp: (a) Send with one and with four publishing threads, (b) the manager's consume ->
// handler -> Ack loop on one queue preloaded with 20 000 messages, (c) the same loop written
// straight on rabbitmq-c on one thread. (b) and (c) are timed from the first delivery to the
// last acknowledgement.

#include "bench/vellord/amqp_bench.h"

#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "tests/support/amqp_broker.h"
#include "tests/support/servers.h"
#include "vellord/mq/connection.h"

namespace vellord_bench {
namespace {

using Clock = std::chrono::steady_clock;
using vellord::mq::Connection;
using vellord::mq::Delivery;
using vellord::mq::IAmqpChannel;

// Messages per consume iteration; both consume loops count to exactly this number.
constexpr int kPreload = 20000;

// Created by RegisterAmqpBenchmarks and freed by TearDownAmqpBenchmarks. The sender Connection
// runs on senderRun for the whole time in between.
struct Broker {
  test_support::AmqpServer server;
  std::string url;
  std::string queue;       // the consume benchmarks' queue, bound to `key` on "quarn"
  std::string key;
  std::unique_ptr<Connection> sender;  // runs with no consumers, for Send
  std::thread senderRun;
};
// TearDownAmqpBenchmarks checks this for null, so teardown is harmless when registration failed
// before it was set.
Broker* broker = nullptr;

// Wraps the string's storage without copying, so the string must outlive every use of the result.
amqp_bytes_t bytes(const std::string& s) { return {s.size(), const_cast<char*>(s.data())}; }

// A bare connection with channel 1 open, or null.
amqp_connection_state_t bareConnection() {
  // Each failure destroys the connection and returns null. The login passes channel max 0, the
  // default frame size and heartbeat 0.
  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  if (socket == nullptr ||
      amqp_socket_open(socket, broker->server.host.c_str(), broker->server.port) != 0 ||
      amqp_login(conn, broker->server.vhost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE, 0,
                 AMQP_SASL_METHOD_PLAIN, broker->server.user.c_str(),
                 broker->server.password.c_str())
              .reply_type != AMQP_RESPONSE_NORMAL) {
    amqp_destroy_connection(conn);
    return nullptr;
  }
  amqp_channel_open(conn, 1);
  // amqp_channel_open's result is not read; the RPC reply decides success.
  if (amqp_get_rpc_reply(conn).reply_type != AMQP_RESPONSE_NORMAL) {
    amqp_destroy_connection(conn);
    return nullptr;
  }
  return conn;
}

void closeBare(amqp_connection_state_t conn) {
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
}

// Messages ready on the queue (a passive declare), or -1.
int64_t ready(amqp_connection_state_t conn) {
  // The passive flag only inspects the existing queue. message_count is the number of messages
  // ready for delivery.
  auto* ok = amqp_queue_declare(conn, 1, bytes(broker->queue), 1, 0, 0, 0, amqp_empty_table);
  if (ok == nullptr) return -1;
  return ok->message_count;
}

// Fills the queue with kPreload small workflows and waits until the broker holds them all.
bool preload() {
  amqp_connection_state_t conn = bareConnection();
  if (conn == nullptr) return false;
  const std::string body =
      R"({"triggeredOn":"2021-03-04T05:06:07Z","device":{"id":1,"label":"d","type":7},"nodes":[]})";
  amqp_basic_properties_t props{};
  // Only the content-type flag is set, so content type is the only property sent.
  props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
  props.content_type = amqp_cstring_bytes("application/json");
  for (int i = 0; i < kPreload; ++i) {
    // Publishes are not confirmed, so a finished loop does not mean the broker holds the messages;
    // hence the polling below.
    if (amqp_basic_publish(conn, 1, amqp_cstring_bytes("quarn"), bytes(broker->key), 0, 0,
                           &props, bytes(body)) != AMQP_STATUS_OK) {
      closeBare(conn);
      return false;
    }
  }
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // Polls every 20 ms for up to 60 s.
  while (ready(conn) < kPreload && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Checked again because the loop may have ended on the deadline.
  const bool full = ready(conn) >= kPreload;
  closeBare(conn);
  return full;
}

// Under Threads(4), all four threads call Send on the one shared sender.
void send(benchmark::State& state) {
  const std::string body = R"({"triggeredOn":"2021-03-04T05:06:07Z","nodes":null})";
  const std::string key = "bench.unrouted." + broker->queue;  // nobody's: the broker drops it
  for (auto _ : state) {
    if (auto s = broker->sender->Send("quarn", key, body); !s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// (b): a Connection consuming the preloaded queue with a handler that only acks.
void managerLoop(benchmark::State& state) {
  // Each iteration preloads the queue untimed, then builds a fresh consumer. The clock runs only
  // from the first delivery to the kPreload-th ack, so consumer setup is excluded.
  for (auto _ : state) {
    if (!preload()) return state.SkipWithError("could not preload the queue");
    std::mutex mu;
    std::condition_variable done;
    int acked = 0;
    std::optional<Clock::time_point> first;
    Clock::time_point last;
    Connection consumer(broker->url, vellord::mq::SupervisorTimings{}, {});
    consumer.AddDurableConsumer("quarn", broker->queue, broker->key,
                                [&](IAmqpChannel& channel, const Delivery& d) {
                                  if (!first) first = Clock::now();
                                  auto s = channel.Ack(d.deliveryTag);
                                  std::lock_guard lock(mu);
                                  // The last ack records the end time and wakes the waiting
                                  // thread.
                                  if (++acked == kPreload) {
                                    last = Clock::now();
                                    done.notify_all();
                                  }
                                  return s;
                                });
    std::thread run([&] { consumer.Run(); });
    {
      std::unique_lock lock(mu);
      // Waits up to 120 s. The predicate also covers the case where every ack landed before the
      // wait began.
      done.wait_for(lock, std::chrono::seconds(120), [&] { return acked == kPreload; });
    }
    // Shutdown and join must finish before the handler's captured locals go out of scope.
    consumer.Shutdown();
    run.join();
    if (acked != kPreload || !first) return state.SkipWithError("not every message was handled");
    // With UseManualTime, this duration replaces the library's own timing of the iteration.
    state.SetIterationTime(std::chrono::duration<double>(last - *first).count());
  }
  // Items are messages, so the reported rate is messages per second.
  state.SetItemsProcessed(state.iterations() * kPreload);
}

// (c): the same loop straight on rabbitmq-c, on one thread.
void bareLoop(benchmark::State& state) {
  for (auto _ : state) {
    if (!preload()) return state.SkipWithError("could not preload the queue");
    amqp_connection_state_t conn = bareConnection();
    if (conn == nullptr) return state.SkipWithError("could not connect");
    // no_ack is 0, so every message must be acked explicitly, as in the manager loop.
    amqp_basic_consume(conn, 1, bytes(broker->queue), amqp_empty_bytes, 0, 0, 0,
                       amqp_empty_table);
    if (amqp_get_rpc_reply(conn).reply_type != AMQP_RESPONSE_NORMAL) {
      closeBare(conn);
      return state.SkipWithError("could not consume");
    }
    std::optional<Clock::time_point> first;
    int acked = 0;
    for (; acked < kPreload; ++acked) {
      amqp_envelope_t envelope;
      // Frees the previous message's buffers before reading the next one, so memory does not grow
      // over 20 000 reads.
      amqp_maybe_release_buffers(conn);
      // A null timeout blocks until a message arrives. Any other reply breaks out early, and the
      // count check below then skips the run.
      if (amqp_consume_message(conn, &envelope, nullptr, 0).reply_type != AMQP_RESPONSE_NORMAL) {
        break;
      }
      if (!first) first = Clock::now();
      const std::string body(static_cast<const char*>(envelope.message.body.bytes),
                             envelope.message.body.len);  // copied, as the manager does
      benchmark::DoNotOptimize(body);
      // The multiple flag is 0, so only this delivery tag is acked.
      amqp_basic_ack(conn, 1, envelope.delivery_tag, 0);
      amqp_destroy_envelope(&envelope);
    }
    const Clock::time_point last = Clock::now();
    closeBare(conn);
    if (acked != kPreload || !first) return state.SkipWithError("not every message was read");
    state.SetIterationTime(std::chrono::duration<double>(last - *first).count());
  }
  state.SetItemsProcessed(state.iterations() * kPreload);
}

}  // namespace

// Names carry the iterations:1/manual_time suffixes that the registration below produces.
const Ratio kAmqpRatios[2] = {
    {"consume manager / bare", "Amqp/consume/manager/iterations:1/manual_time",
     "Amqp/consume/bare/iterations:1/manual_time", Metric::kRate, 0.5, false},
    {"send 4 threads / 1 thread", "Amqp/send/real_time/threads:4",
     "Amqp/send/real_time/threads:1", Metric::kRate, 0.9, false},
};

// Returns false with a message if the test broker is missing or unusable. Otherwise it declares
// and binds the queue, starts the sender and registers the three benchmarks.
bool RegisterAmqpBenchmarks() {
  auto server = test_support::Amqp();
  if (!server) {
    fmt::print(stderr, "vellord_bench: {}\n", server.error().Text());
    return false;
  }
  auto admin = test_support::AmqpConnection::Open(*server);
  if (!admin || !test_support::DeclareQuarnExchange(*admin)) {
    fmt::print(stderr, "vellord_bench: the test broker cannot be used\n");
    return false;
  }
  // The key starts empty because it is derived from the queue name, which exists only once the
  // struct is built.
  broker = new Broker{.server = *server,
                      .url = server->Url(),
                      .queue = test_support::UniqueName("vellord_bench"),
                      .key = "",
                      .sender = nullptr,
                      .senderRun = {}};
  broker->key = "bench." + broker->queue;
  // The queue as the manager declares it, so that the preloads have somewhere to go.
  if (amqp_connection_state_t conn = bareConnection()) {
    // Declares the queue durable, non-exclusive and not auto-deleted. If bareConnection fails,
    // this whole step is skipped.
    amqp_queue_declare(conn, 1, bytes(broker->queue), 0, 1, 0, 0, amqp_empty_table);
    amqp_queue_bind(conn, 1, bytes(broker->queue), amqp_cstring_bytes("quarn"), bytes(broker->key),
                    amqp_empty_table);
    // Only the reply of the bind is read here.
    const bool bound = amqp_get_rpc_reply(conn).reply_type == AMQP_RESPONSE_NORMAL;
    closeBare(conn);
    if (!bound) {
      fmt::print(stderr, "vellord_bench: cannot declare the benchmark's queue\n");
      return false;
    }
  }
  broker->sender =
      std::make_unique<Connection>(broker->url, vellord::mq::SupervisorTimings{}, vellord::mq::PumpSettings{});
  broker->senderRun = std::thread([] { broker->sender->Run(); });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // Retries every 50 ms for up to 20 s, so the send benchmark usually starts with a connected
  // sender.
  while (!broker->sender->Send("quarn", "bench.warm-up", "{}") && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  benchmark::RegisterBenchmark("Amqp/send", send)->Threads(1)->Threads(4)->UseRealTime();
  // One iteration, because each one drains 20 000 messages.
  benchmark::RegisterBenchmark("Amqp/consume/manager", managerLoop)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Amqp/consume/bare", bareLoop)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}

void TearDownAmqpBenchmarks() {
  if (broker == nullptr) return;
  // The sender is shut down and its thread joined before reset, since that thread is still inside
  // Run on it.
  broker->sender->Shutdown();
  broker->senderRun.join();
  broker->sender.reset();
  // Deletes the queue through a fresh admin connection; a failure is ignored.
  if (auto admin = test_support::AmqpConnection::Open(broker->server)) {
    (void)admin->DeleteQueue(broker->queue);
  }
  delete broker;
  broker = nullptr;
}

}  // namespace vellord_bench
