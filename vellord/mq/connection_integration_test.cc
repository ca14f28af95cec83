#include "vellord/mq/connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/amqp_control.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/servers.h"
#include "vellord/mq/supervised_connection_for_test.h"

namespace vellord::mq {
namespace {

// Raises `most` to `value` when it is lower, atomically: a load and a store apart could let
// a lower value overwrite the overlap being counted.
void raiseTo(std::atomic<int>& most, int value) {
  int seen = most.load();
  while (seen < value && !most.compare_exchange_weak(seen, value)) {
  }
}

using namespace std::chrono_literals;

// A handler that acknowledges each delivery and counts it.
MessageHandler AckCounting(std::atomic<int>& handled) {
  return [&handled](IAmqpChannel& channel, const Delivery& d) {
    ++handled;
    return channel.Ack(d.deliveryTag);
  };
}

// The broker, the exchange "quarn", queues of the test's own, the logger's records, and a
// supervisor running on a thread of its own.
class AmqpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto broker = test_support::QuarnBroker::Open();
    ASSERT_TRUE(broker) << broker.error().Text();
    broker_.emplace(std::move(*broker));
    base::log::SetSink([this](std::string_view line) {
      {
        std::lock_guard lock(mu_);
        records_.push_back(nlohmann::json::parse(line));
      }
      changed_.notify_all();
    });
  }

  void TearDown() override {
    Stop();
    if (broker_) {
      for (const std::string& q : queues_) (void)broker_->admin.DeleteQueue(q);
    }
    base::log::Reset();
  }

  [[nodiscard]] std::string Url() const { return broker_->server.Url(); }

  // A queue name of this test's own, deleted afterwards, and a routing key for it.
  std::string Queue() {
    queues_.push_back(test_support::UniqueName("vellord_mq"));
    return queues_.back();
  }

  Connection& Make(SupervisorTimings timings = kFastTimings) {
    connection_ = std::make_unique<Connection>(Url(), timings, PumpSettings{});
    return *connection_;
  }

  Connection& connectionFor(const std::string& url, SupervisorTimings timings = kFastTimings) {
    connection_ = std::make_unique<Connection>(url, timings, PumpSettings{});
    return *connection_;
  }

  void Start() {
    supervisor_ = std::thread([this] { connection_->Run(); });
  }

  // Ends the supervisor, which closes its connection.
  void Stop() {
    if (!connection_) return;
    connection_->Shutdown();
    if (supervisor_.joinable()) supervisor_.join();
    connection_.reset();
  }

  static test_support::AmqpConnection::QueueCounts NoCounts() { return {}; }

  // Waits (20 s unless told) until `count` records have the message `message`.
  bool AwaitRecords(const std::string& message, size_t count = 1,
                    std::chrono::seconds atMost = 20s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, atMost, [&] { return countLocked(message) >= count; });
  }

  // The broker's URL through `proxy`.
  [[nodiscard]] std::string UrlThrough(const test_support::TcpProxy& proxy) const {
    return UrlAt("127.0.0.1", proxy.Port());
  }

  [[nodiscard]] std::string UrlAt(const std::string& host, uint16_t port) const {
    test_support::AmqpServer elsewhere = broker_->server;
    elsewhere.host = host;
    elsewhere.port = port;
    return elsewhere.Url();
  }

  // Records whose message begins with `prefix`.
  size_t CountStarting(const std::string& prefix) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& r : records_) n += r.value("message", "").starts_with(prefix) ? 1 : 0;
    return n;
  }

  size_t Count(const std::string& message) {
    std::lock_guard lock(mu_);
    return countLocked(message);
  }

  std::vector<std::string> Messages() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.value("message", ""));
    return out;
  }

  std::string AllRecords() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& r : records_) all += r.dump() + "\n";
    return all;
  }

  nlohmann::json First(const std::string& message) {
    std::lock_guard lock(mu_);
    for (const auto& r : records_) {
      if (r.value("message", "") == message) return r;
    }
    return nullptr;
  }

  // Publishes once the consumer's queue is bound: a message the broker can route nowhere is
  // refused (and lost), so it is sent again until one is routed.
  bool PublishWhenBound(const std::string& exchange, const std::string& key,
                        const std::string& body) {
    return Eventually([&] { return broker_->admin.Publish(exchange, key, body).has_value(); });
  }

  // Waits (20 s at most) until `done` holds.
  template <class F>
  static bool Eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::optional<test_support::QuarnBroker> broker_;

 private:
  size_t countLocked(const std::string& message) const {
    size_t n = 0;
    for (const auto& r : records_) n += r.value("message", "") == message ? 1 : 0;
    return n;
  }

  std::vector<std::string> queues_;
  std::unique_ptr<Connection> connection_;
  std::thread supervisor_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> records_;
};

// What a handler saw, for the test to wait on.
struct Seen {
  std::mutex mu;
  std::vector<Delivery> deliveries;
  void Add(const Delivery& d) {
    std::lock_guard lock(mu);
    deliveries.push_back(d);
  }
  size_t Size() {
    std::lock_guard lock(mu);
    return deliveries.size();
  }
  Delivery At(size_t i) {
    std::lock_guard lock(mu);
    return deliveries.at(i);
  }
  bool Has(const std::string& body, bool redelivered) {
    std::lock_guard lock(mu);
    for (const Delivery& d : deliveries) {
      if (d.body == body && d.redelivered == redelivered) return true;
    }
    return false;
  }
};

TEST_F(AmqpConnectionTest, SetsUpTheConsumersInOrderAndHandsEachItsQueue) {
  Connection& c = Make();
  const std::string queues[] = {Queue(), Queue(), Queue()};
  Seen seen[3];
  for (int i = 0; i < 3; ++i) {
    c.AddDurableConsumer("quarn", queues[i], queues[i] + ".key",
                         [&, i](IAmqpChannel& channel, const Delivery& d) {
                           seen[i].Add(d);
                           return channel.Ack(d.deliveryTag);
                         });
  }
  EXPECT_EQ(c.Send("quarn", queues[0] + ".key", "{}").error().Text(), "send channel not setup");
  Start();
  ASSERT_TRUE(AwaitRecords("Create consumer for  [" + queues[2] + "]"));
  const std::vector<std::string> expected = {
      "Setup connection", "Create consumer for  [" + queues[0] + "]",
      "Create consumer for  [" + queues[1] + "]", "Create consumer for  [" + queues[2] + "]"};
  EXPECT_EQ(Messages(), expected);
  EXPECT_EQ(First("Setup connection")["module"], "amq");
  EXPECT_EQ(First(expected[1])["module"], "amq");

  // The queues are durable (a non-durable declare clashes) and each gets its one consumer.
  for (const std::string& q : queues) {
    EXPECT_TRUE(Eventually(
        [&] { return broker_->admin.Counts(q).value_or(NoCounts()).consumers == 1; }))
        << q;
    EXPECT_FALSE(broker_->admin.DeclareQueue(q));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PublishWhenBound("quarn", queues[i] + ".key", fmt::format("{{\"n\":{}}}", i)));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Eventually([&] { return seen[i].Size() == 1; })) << queues[i];
    const Delivery d = seen[i].At(0);
    EXPECT_EQ(d.body, fmt::format("{{\"n\":{}}}", i));
    EXPECT_EQ(d.routingKey, queues[i] + ".key");
    EXPECT_EQ(d.exchange, "quarn");
    EXPECT_FALSE(d.redelivered);
  }
  ASSERT_TRUE(AwaitRecords("Received a message: {\"n\":2} from [" + queues[2] + ".key]"));
  // Acknowledged: once the connection is gone, nothing comes back to the queues.
  Stop();
  for (const std::string& q : queues) {
    EXPECT_TRUE(Eventually(
        [&] { return broker_->admin.Counts(q).value_or(NoCounts()).consumers == 0; }));
    auto counts = broker_->admin.Counts(q);
    ASSERT_TRUE(counts) << counts.error().Text();
    EXPECT_EQ(counts->ready, 0u) << q;
  }
  EXPECT_EQ(AllRecords().find(broker_->server.password), std::string::npos);
}

TEST_F(AmqpConnectionTest, NackRequeuesAndHandlerFailuresAreIgnored) {
  Connection& c = Make();
  const std::string q = Queue();
  std::atomic<int> calls{0};
  Seen seen;
  c.AddDurableConsumer("quarn", q, q, [&](IAmqpChannel& channel, const Delivery& d) {
    seen.Add(d);
    switch (calls++) {
      case 0:
        return channel.Nack(d.deliveryTag, /*requeue=*/true);
      case 1:
        (void)channel.Ack(d.deliveryTag);
        return base::Status(base::Fail(base::Error("handler failed")));
      case 2:
        (void)channel.Ack(d.deliveryTag);
        throw std::runtime_error("handler threw");
      default:
        return channel.Ack(d.deliveryTag);
    }
  });
  Start();
  ASSERT_TRUE(AwaitRecords("Create consumer for  [" + q + "]"));
  ASSERT_TRUE(PublishWhenBound("quarn", q, "first"));
  ASSERT_TRUE(Eventually([&] { return seen.Size() == 2; }));
  EXPECT_EQ(seen.At(1).body, "first");
  EXPECT_TRUE(seen.At(1).redelivered);  // the nack put it back at once
  ASSERT_TRUE(broker_->admin.Publish("quarn", q, "second"));
  ASSERT_TRUE(broker_->admin.Publish("quarn", q, "third"));
  ASSERT_TRUE(Eventually([&] { return seen.Size() == 4; }));
  EXPECT_EQ(seen.At(3).body, "third");
  ASSERT_TRUE(AwaitRecords("Handler failed on queue [" + q + "]. [handler threw]"));
  EXPECT_EQ(Count("Setup connection"), 1u);
}

TEST_F(AmqpConnectionTest, OneDeliveryAtATimePerQueueAndQueuesInParallel) {
  Connection& c = Make();
  const std::string slow = Queue(), fast = Queue();
  std::atomic<int> inside{0}, most{0}, slowDone{0}, fastDuringSlow{0};
  c.AddDurableConsumer("quarn", slow, slow, [&](IAmqpChannel& channel, const Delivery& d) {
    const int now = ++inside;
    raiseTo(most, now);
    std::this_thread::sleep_for(300ms);
    --inside;
    ++slowDone;
    return channel.Ack(d.deliveryTag);
  });
  c.AddDurableConsumer("quarn", fast, fast, [&](IAmqpChannel& channel, const Delivery& d) {
    if (inside > 0) ++fastDuringSlow;
    return channel.Ack(d.deliveryTag);
  });
  Start();
  ASSERT_TRUE(AwaitRecords("Create consumer for  [" + fast + "]"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(PublishWhenBound("quarn", slow, "slow"));
  ASSERT_TRUE(Eventually([&] { return inside > 0; }));
  ASSERT_TRUE(PublishWhenBound("quarn", fast, "fast"));
  ASSERT_TRUE(Eventually([&] { return slowDone == 5; }));
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(fastDuringSlow.load(), 1);
}

// A handler that does not return: the broker hands the consumer no more than the prefetch,
// and the rest of the backlog waits on the broker, not in the process.
TEST_F(AmqpConnectionTest, AStalledQueueHoldsNoMoreThanThePrefetch) {
  Connection& c = Make();
  const std::string q = Queue();
  std::mutex mu;
  std::condition_variable released;
  bool stalled = true;
  std::atomic<int> entered{0}, acked{0};
  c.AddDurableConsumer("quarn", q, q, [&](IAmqpChannel& channel, const Delivery& d) {
    ++entered;
    std::unique_lock lock(mu);
    released.wait(lock, [&] { return !stalled; });
    ++acked;
    return channel.Ack(d.deliveryTag);
  });
  Start();
  ASSERT_TRUE(AwaitRecords("Create consumer for  [" + q + "]"));
  constexpr uint32_t kBacklog = 300;
  ASSERT_TRUE(PublishWhenBound("quarn", q, "0"));
  for (uint32_t i = 1; i < kBacklog; ++i) {
    ASSERT_TRUE(broker_->admin.Publish("quarn", q, std::to_string(i)));
  }
  const uint32_t prefetch = PumpSettings{}.prefetch;
  ASSERT_TRUE(Eventually([&] {
    auto counts = broker_->admin.Counts(q);
    return entered == 1 && counts && counts->ready <= kBacklog - prefetch;
  }));
  EXPECT_EQ(broker_->admin.Counts(q).value().ready, kBacklog - prefetch);
  {
    std::lock_guard lock(mu);
    stalled = false;
  }
  released.notify_all();
  ASSERT_TRUE(Eventually([&] { return acked == static_cast<int>(kBacklog); }));
}

TEST_F(AmqpConnectionTest, SendPublishesIntactJsonFromManyThreads) {
  Connection& c = Make();
  const std::string q = Queue();
  std::mutex mu;
  std::set<std::string> bodies;
  std::atomic<int> wrongType{0};
  c.AddDurableConsumer("quarn", q, "alarm.logic." + q, [&](IAmqpChannel& channel,
                                                           const Delivery& d) {
    if (d.body != "{}" && d.contentType != "application/json") ++wrongType;  // the probe has none
    {
      std::lock_guard lock(mu);
      bodies.insert(d.body);
    }
    return channel.Ack(d.deliveryTag);
  });
  Start();
  ASSERT_TRUE(AwaitRecords("Create consumer for  [" + q + "]"));
  ASSERT_TRUE(PublishWhenBound("quarn", "alarm.logic." + q, "{}"));
  constexpr int kThreads = 8, kEach = 500;
  std::atomic<int> failed{0};
  std::vector<std::thread> publishers;
  for (int t = 0; t < kThreads; ++t) {
    publishers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string body =
            fmt::format(R"({{"thread":{},"n":{},"pad":"{}"}})", t, i, std::string(200, 'x'));
        if (!c.Send("quarn", "alarm.logic." + q, body)) ++failed;
      }
    });
  }
  for (auto& p : publishers) p.join();
  EXPECT_EQ(failed.load(), 0);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return bodies.size() == kThreads * kEach + 1;
  }));
  EXPECT_EQ(wrongType.load(), 0);
  for (const std::string& b : bodies) {
    ASSERT_FALSE(nlohmann::json::parse(b, nullptr, false).is_discarded()) << b;
  }
}

TEST_F(AmqpConnectionTest, SendPublishesPersistentJsonWithTheExactBody) {
  Connection& c = Make();
  // A queue of the test's own beside whatever else "alarm.logic.lda" reaches on this broker.
  auto queue = test_support::AmqpQueue::Declare();
  ASSERT_TRUE(queue) << queue.error().Text();
  ASSERT_TRUE(broker_->admin.BindQueue(queue->Name(), "quarn", "alarm.logic.lda"));
  Start();
  const std::string body = fmt::format(R"({{"device":{{"id":7}},"mark":"{}","label":"é"}})",
                                       test_support::UniqueName("send"));
  ASSERT_TRUE(Eventually([&] { return c.Send("quarn", "alarm.logic.lda", body).has_value(); }));
  std::optional<test_support::AmqpConnection::Message> mine;
  ASSERT_TRUE(Eventually([&] {
    auto got = broker_->admin.GetMessage(queue->Name());
    if (got && *got && (*got)->body == body) mine = **got;
    return mine.has_value();
  }));
  EXPECT_EQ(mine->contentType, std::optional<std::string>("application/json"));
  EXPECT_EQ(mine->deliveryMode, std::optional<uint8_t>(2));  // persistent
  EXPECT_EQ(mine->routingKey, "alarm.logic.lda");
  EXPECT_FALSE(mine->redelivered);
}

TEST_F(AmqpConnectionTest, MissingExchangeIsRetriedUntilItIsThere) {
  Connection& c = Make();
  const std::string q = Queue();
  const std::string exchange = test_support::UniqueName("vellord_mq_exchange");
  std::atomic<int> handled{0};
  c.AddDurableConsumer(exchange, q, "alarm.logic.dal", AckCounting(handled));
  Start();
  const std::string bind = fmt::format(
      "Could not bind queue [{}] to exchange [{}] via [alarm.logic.dal]. [channel closed by "
      "broker: 404 NOT_FOUND - no exchange '{}' in vhost '/']",
      q, exchange, exchange);
  ASSERT_TRUE(AwaitRecords(bind, 3));
  EXPECT_EQ(Count("Could not connect to RabbitMQ server."), 0u);
  ASSERT_TRUE(broker_->admin.DeclareExchange(exchange, "topic", /*durable=*/false));
  ASSERT_TRUE(Eventually([&] {
    return broker_->admin.Publish(exchange, "alarm.logic.dal", "{}").has_value() && handled > 0;
  }));
  (void)broker_->admin.Publish(exchange, "alarm.logic.dal", "{}");  // nothing else hangs
  // The exchange goes with the test.
  amqp_exchange_delete(broker_->admin.State(), test_support::AmqpConnection::kChannel,
                       amqp_cstring_bytes(exchange.c_str()), 0);
  (void)amqp_get_rpc_reply(broker_->admin.State());
}

TEST_F(AmqpConnectionTest, DeclareClashIsRetried) {
  Connection& c = Make();
  const std::string q = Queue();
  ASSERT_TRUE(broker_->admin.DeclareQueue(q));  // not durable
  c.AddDurableConsumer("quarn", q, q, [](IAmqpChannel& ch, const Delivery& d) {
    return ch.Ack(d.deliveryTag);
  });
  Start();
  const std::string clash = fmt::format(
      "Could not declare queue [{}] on RabbitMQ server. [channel closed by broker: 406 "
      "PRECONDITION_FAILED - inequivalent arg 'durable' for queue '{}' in vhost '/': received "
      "'true' but current is 'false']",
      q, q);
  ASSERT_TRUE(AwaitRecords(clash, 2)) << AllRecords();
}

TEST_F(AmqpConnectionTest, ChannelLossLeadsToOneNewSetUpThatRedeliversWhatWasNotAcked) {
  Connection& c = Make();
  const std::string q = Queue();
  std::atomic<bool> first{true};
  Seen seen;
  c.AddDurableConsumer("quarn", q, q, [&](IAmqpChannel& channel, const Delivery& d) {
    seen.Add(d);
    if (first.exchange(false)) return base::Status();  // left unacknowledged
    return channel.Ack(d.deliveryTag);
  });
  Start();
  ASSERT_TRUE(AwaitRecords("Create consumer for  [" + q + "]"));
  ASSERT_TRUE(PublishWhenBound("quarn", q, "unacked"));
  ASSERT_TRUE(Eventually([&] { return seen.Size() == 1; }));
  // Neither acknowledged nor rejected: handed out, so not ready, until its channel closes.
  EXPECT_EQ(broker_->admin.Counts(q).value().ready, 0u);

  // A publish to a missing exchange closes the publishing channel alone, so it is never
  // confirmed: one report, one new set-up, which closes the old connection and so gives the
  // unacknowledged message back.
  const std::string missing = test_support::UniqueName("vellord_mq_missing");
  ASSERT_FALSE(c.Send(missing, "k", "{}"));
  ASSERT_TRUE(AwaitRecords("Setup connection", 2));
  ASSERT_TRUE(Eventually([&] { return seen.Size() == 2; }));
  EXPECT_EQ(seen.At(1).body, "unacked");
  EXPECT_TRUE(seen.At(1).redelivered);
  EXPECT_TRUE(AwaitRecords("Channel stop on queue [" + q + "]. [false]-[false]"));
  EXPECT_TRUE(AwaitRecords("Worker bailing out for [" + q + "]"));
  EXPECT_TRUE(Eventually([&] { return c.Send("quarn", q, "{}").has_value(); }));
  ASSERT_TRUE(Eventually([&] { return seen.Size() >= 3; }));
  EXPECT_EQ(Count("Setup connection"), 2u);
  EXPECT_EQ(AllRecords().find(broker_->server.password), std::string::npos);
}

TEST_F(AmqpConnectionTest, AReconnectionDuringAHandlerStillHandlesOneAtATime) {
  Connection& c = Make();
  const std::string q = Queue();
  std::atomic<int> inside{0}, most{0}, calls{0};
  c.AddDurableConsumer("quarn", q, q, [&](IAmqpChannel& channel, const Delivery& d) {
    const int now = ++inside;
    raiseTo(most, now);
    ++calls;
    std::this_thread::sleep_for(300ms);
    --inside;
    return channel.Ack(d.deliveryTag);  // fails for the message of the closed connection
  });
  Start();
  ASSERT_TRUE(AwaitRecords("Create consumer for  [" + q + "]"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PublishWhenBound("quarn", q, "slow"));
  ASSERT_TRUE(Eventually([&] { return inside > 0; }));
  // A new set-up while the handler runs: its worker waits for the old one's handler.
  ASSERT_FALSE(c.Send(test_support::UniqueName("vellord_mq_missing"), "k", "{}"));
  ASSERT_TRUE(AwaitRecords("Setup connection", 2));
  ASSERT_TRUE(Eventually([&] { return calls >= 4 && inside == 0; }));
  EXPECT_EQ(most.load(), 1);
}

TEST_F(AmqpConnectionTest, ADeletedQueueEndsItsWorkerAndIsDeclaredAgain) {
  Connection& c = Make();
  const std::string q = Queue();
  std::atomic<int> handled{0};
  c.AddDurableConsumer("quarn", q, q, AckCounting(handled));
  Start();
  ASSERT_TRUE(PublishWhenBound("quarn", q, "{}"));
  ASSERT_TRUE(Eventually([&] { return handled == 1; }));
  ASSERT_TRUE(broker_->admin.DeleteQueue(q));
  ASSERT_TRUE(AwaitRecords("Worker bailing out for [" + q + "]"));
  ASSERT_TRUE(AwaitRecords("Connection error [consumer cancelled by broker]"));
  ASSERT_TRUE(AwaitRecords("Create consumer for  [" + q + "]", 2));
  ASSERT_TRUE(PublishWhenBound("quarn", q, "{}"));
  EXPECT_TRUE(Eventually([&] { return handled == 2; }));
}

TEST_F(AmqpConnectionTest, ABrokerThatIsNotThereIsTriedAgainAndAgain) {
  // A port nobody listens on: each attempt fails at the dial, without the URL in the record.
  connectionFor(UrlAt(broker_->server.host, 1));
  Start();
  ASSERT_TRUE(AwaitRecords("Could not connect to RabbitMQ server. [a socket error occurred]", 3))
      << AllRecords();
  EXPECT_GE(Count("Setup connection"), 3u);  // each attempt begins anew
  EXPECT_EQ(AllRecords().find(broker_->server.password), std::string::npos);
}

TEST_F(AmqpConnectionTest, AnUnreadableUrlIsADialFailureThatHidesTheUrl) {
  connectionFor("http://quarn:hidden-password@localhost:5672/");
  Start();
  ASSERT_TRUE(AwaitRecords("Could not connect to RabbitMQ server. [invalid AMQP URL]", 2));
  EXPECT_EQ(AllRecords().find("hidden-password"), std::string::npos);
}

TEST_F(AmqpConnectionTest, ABrokerDownAtStartIsReachedOnceItIsUp) {
  auto proxy = test_support::TcpProxy::Start(broker_->server.host, broker_->server.port);
  ASSERT_TRUE(proxy) << proxy.error().Text();
  (*proxy)->Refuse(true);
  Connection& c = connectionFor(UrlThrough(**proxy));
  const std::string q = Queue();
  std::atomic<int> handled{0};
  c.AddDurableConsumer("quarn", q, q, AckCounting(handled));
  Start();
  ASSERT_TRUE(Eventually([&] {
    return CountStarting("Could not connect to RabbitMQ server. [") >= 3;
  })) << AllRecords();
  EXPECT_EQ(Count("Create consumer for  [" + q + "]"), 0u);
  (*proxy)->Refuse(false);
  ASSERT_TRUE(AwaitRecords("Create consumer for  [" + q + "]"));
  ASSERT_TRUE(PublishWhenBound("quarn", q, "{}"));
  EXPECT_TRUE(Eventually([&] { return handled == 1; }));
  EXPECT_EQ(AllRecords().find(broker_->server.password), std::string::npos);
}

// A lost connection, by a cut of the network or by the broker closing every connection.
class AmqpConnectionLossTest : public AmqpConnectionTest,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(AmqpConnectionLossTest, EveryWorkerReportsAndOneSetUpFollows) {
  const bool cut = GetParam();
  auto proxy = test_support::TcpProxy::Start(broker_->server.host, broker_->server.port);
  ASSERT_TRUE(proxy) << proxy.error().Text();
  Connection& c = connectionFor(UrlThrough(**proxy));
  const std::string queues[] = {Queue(), Queue(), Queue()};
  Seen seen;
  std::atomic<bool> first{true};
  for (const std::string& q : queues) {
    c.AddDurableConsumer("quarn", q, q, [&](IAmqpChannel& ch, const Delivery& d) {
      seen.Add(d);
      if (first.exchange(false)) return base::Status();  // left unacknowledged
      return ch.Ack(d.deliveryTag);
    });
  }
  Start();
  ASSERT_TRUE(PublishWhenBound("quarn", queues[0], "unacked"));
  ASSERT_TRUE(Eventually([&] { return seen.Size() == 1; }));
  // The set-up is whole once the last queue is consumed too.
  ASSERT_TRUE(PublishWhenBound("quarn", queues[2], "probe"));
  ASSERT_TRUE(Eventually([&] { return seen.Size() == 2; }));

  if (cut) {
    (*proxy)->Cut();
  } else {
    ASSERT_TRUE(test_support::AmqpCloseAllConnections());
  }
  for (const std::string& q : queues) {
    EXPECT_TRUE(Eventually([&] {
      return CountStarting("Channel error on queue [" + q + "]. [") == 1;
    })) << q << AllRecords();
  }
  // The probe may come again too: an ack in flight when the link went is lost with it.
  ASSERT_TRUE(Eventually([&] { return seen.Has("unacked", /*redelivered=*/true); }))
      << AllRecords();
  // The broker closed the test's own connection too.
  auto admin = test_support::AmqpConnection::Open(broker_->server);
  ASSERT_TRUE(admin) << admin.error().Text();
  broker_->admin = std::move(*admin);
  // Once the new set-up runs, the other workers' reports are stale: no set-up follows them.
  ASSERT_TRUE(PublishWhenBound("quarn", queues[2], "after"));
  ASSERT_TRUE(Eventually([&] { return seen.Has("after", /*redelivered=*/false); }));
  EXPECT_LE(CountStarting("Connection error ["), 1u);
  EXPECT_EQ(Count("Setup connection"), 2u) << AllRecords();
  EXPECT_EQ(AllRecords().find(broker_->server.password), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ByCutAndByBroker, AmqpConnectionLossTest, ::testing::Bool());

TEST_F(AmqpConnectionTest, MissedHeartbeatsAreALoss) {
  auto proxy = test_support::TcpProxy::Start(broker_->server.host, broker_->server.port);
  ASSERT_TRUE(proxy) << proxy.error().Text();
  Connection& c = connectionFor(UrlThrough(**proxy), SupervisorTimings{});  // the real waits
  const std::string q = Queue();
  std::atomic<int> handled{0};
  c.AddDurableConsumer("quarn", q, q, AckCounting(handled));
  Start();
  // Frozen once the set-up is whole: a delivery has been handled.
  ASSERT_TRUE(PublishWhenBound("quarn", q, "{}"));
  ASSERT_TRUE(Eventually([&] { return handled == 1; }));
  (*proxy)->Freeze(true);
  // Nothing heard for two heartbeats of 10 s, then the client gives up: within 30 s.
  ASSERT_TRUE(AwaitRecords(
      "Channel error on queue [" + q + "]. [heartbeat timeout, connection closed]", 1, 30s))
      << AllRecords();
  (*proxy)->Freeze(false);
  (*proxy)->Cut();  // the broker's side of the frozen connection
  EXPECT_TRUE(AwaitRecords("Create consumer for  [" + q + "]", 2));
}

// The pump on its own: what goes on the wire after a close, and what does not.
TEST_F(AmqpConnectionTest, PumpRefusesClosedChannelsAndConnections) {
  auto url = ParseAmqpUrl(Url());
  ASSERT_TRUE(url);
  auto pump = Pump::Dial(*url, 1);
  ASSERT_TRUE(pump) << pump.error().Text();
  auto send = (*pump)->OpenChannel(1);
  ASSERT_TRUE(send) << send.error().Text();
  auto other = (*pump)->OpenChannel(2);
  ASSERT_TRUE(other) << other.error().Text();

  const std::string missing = test_support::UniqueName("vellord_mq_missing");
  ASSERT_TRUE((*pump)->Publish(1, missing, "k", "{}"));
  const auto closed = (*send)->WaitClose();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->Text(), fmt::format("channel closed by broker: 404 NOT_FOUND - no exchange "
                                        "'{}' in vhost '/'",
                                        missing));
  EXPECT_EQ((*pump)->Publish(1, "quarn", "k", "{}").error().Text(), "channel closed");
  EXPECT_EQ((*pump)->Ack(1, 1).error().Text(), "channel closed");
  EXPECT_FALSE((*pump)->IsClosed());  // nothing went on the closed channel
  EXPECT_TRUE((*pump)->Publish(2, "quarn", "k", "{}"));

  (*pump)->Close();
  EXPECT_TRUE((*pump)->IsClosed());
  EXPECT_EQ((*other)->WaitClose(), std::nullopt);  // an orderly close
  EXPECT_EQ((*pump)->Ack(2, 1).error().Text(), "connection closed");
  EXPECT_EQ((*pump)->OpenChannel(3).error().Text(), "connection closed");

  url->vhost = "";
  EXPECT_EQ(Pump::Dial(*url, 2).error().Text(),
            "connection closed by broker: 530 NOT_ALLOWED - vhost  not found");
}

}  // namespace
}  // namespace vellord::mq
