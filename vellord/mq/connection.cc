#include "vellord/mq/connection.h"

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/stop_wait.h"
#include "vellord/mq/amqp_url.h"
#include "vellord/mq/channel_events.h"

namespace vellord::mq {
namespace {

const base::Error ErrorSendChannelNotSetup("send channel not setup");
const base::Error ErrorConsumerCancelled("consumer cancelled by broker");

constexpr uint16_t kSendChannel = 1;
constexpr uint16_t kFirstConsumerChannel = 2;

const base::log::Logger& amq() {
  static const base::log::Logger logger = base::log::Module("amq");
  return logger;
}

// One consumer's channel on one connection, as its handler acknowledges on it.
class ConsumerChannel final : public IAmqpChannel {
 public:
  ConsumerChannel(std::shared_ptr<Pump> pump, uint16_t channel, std::string queue,
                  std::shared_ptr<HandBacks> handBacks)
      : pump_(std::move(pump)),
        channel_(channel),
        queue_(std::move(queue)),
        handBacks_(std::move(handBacks)) {}
  base::Status Ack(uint64_t deliveryTag) override { return pump_->Ack(channel_, deliveryTag); }
  base::Status Nack(uint64_t deliveryTag, bool requeue) override {
    return pump_->Nack(channel_, deliveryTag, requeue);
  }
  void HandBack(const Delivery& delivery) override {
    const auto pause = handBacks_->Schedule(
        queue_, delivery.body, [pump = pump_, channel = channel_, tag = delivery.deliveryTag] {
          // A channel closed meanwhile refuses it; the broker gives the message back anyway.
          (void)pump->Nack(channel, tag, /*requeue=*/true);
        });
    amq().Debug("Handing back a message on [{}] in {} ms", queue_, pause.count());
  }

 private:
  std::shared_ptr<Pump> pump_;
  uint16_t channel_;
  std::string queue_;
  std::shared_ptr<HandBacks> handBacks_;
};

}  // namespace

struct Connection::State {
  struct Consumer {
    std::string exchange;
    std::string queue;
    std::string routingKey;
    MessageHandler callback;
    // One at a time on this queue, across set-ups too.
    std::shared_ptr<std::mutex> handlerLock = std::make_shared<std::mutex>();
    std::shared_ptr<ChannelEvents> stop;  // the latest set-up's; the supervisor's alone
  };
  struct Report {
    base::Error error;
    uint64_t generation;
  };
  struct SendChannel {
    std::shared_ptr<Pump> pump;
    uint16_t channel;
  };

  State(std::string u, SupervisorTimings t, PumpSettings p, HandBackPauses h)
      : url(std::move(u)),
        timings(t),
        pumpSettings(p),
        handBacks(std::make_shared<HandBacks>(h)) {}

  const std::string url;
  const SupervisorTimings timings;
  const PumpSettings pumpSettings;
  const std::shared_ptr<HandBacks> handBacks;
  std::vector<Consumer> consumers;  // fixed once Run starts

  base::StopWait stop;  // Shutdown
  std::mutex mu;
  std::shared_ptr<Pump> connection;         // guarded by mu, as everything below
  uint64_t generation = 0;                  // the latest set-up's
  std::deque<Report> connectionError;       // reports of the workers and watchers, in order
  std::optional<SendChannel> sendChannel;

  // Waits `d`; false when shut down meanwhile.
  bool wait(std::chrono::milliseconds d) { return stop.Wait(d); }

  // Never blocks: the supervisor takes the report at its next look.
  void report(base::Error error, uint64_t from) {
    std::lock_guard lock(mu);
    connectionError.push_back({std::move(error), from});
  }
};

namespace {

using State = Connection::State;

void consumerWorker(std::shared_ptr<State> state, std::string queue, MessageHandler callback,
                    std::shared_ptr<std::mutex> handlerLock, std::shared_ptr<ChannelEvents> events,
                    std::shared_ptr<IAmqpChannel> channel, uint64_t generation) {
  for (bool running = true; running;) {
    ChannelEvents::Event event = events->Next();
    switch (event.kind) {
      case ChannelEvents::Event::kStop:
        base::log::Default().Error("Channel stop on queue [{}]. [false]-[false]", queue);
        running = false;
        break;
      case ChannelEvents::Event::kClose:
        if (!event.error) break;  // an orderly close: the stream ends next
        base::log::Default().Error("Channel error on queue [{}]. [{}]", queue, *event.error);
        state->report(*event.error, generation);
        running = false;
        break;
      case ChannelEvents::Event::kCancel:
        // Without a report the queue would stay unconsumed until some unrelated loss.
        state->report(ErrorConsumerCancelled, generation);
        running = false;
        break;
      case ChannelEvents::Event::kDelivery: {
        const Delivery& delivery = event.delivery;
        amq().Debug("Received a message: {} from [{}]", delivery.body, delivery.routingKey);
        std::lock_guard lock(*handlerLock);
        try {
          (void)callback(*channel, delivery);
        } catch (const std::exception& e) {
          base::log::Default().Error("Handler failed on queue [{}]. [{}]", queue, e.what());
        } catch (...) {
          base::log::Default().Error("Handler failed on queue [{}]. [unknown exception]", queue);
        }
        break;
      }
      case ChannelEvents::Event::kEnd:
        running = false;
        break;
    }
  }
  amq().Error("Worker bailing out for [{}]", queue);
}

void watchSendChannel(std::shared_ptr<State> state, std::shared_ptr<ChannelEvents> events,
                      std::shared_ptr<Pump> pump) {
  const std::optional<base::Error> error = events->WaitClose();
  {
    std::lock_guard lock(state->mu);
    if (state->sendChannel && state->sendChannel->pump == pump) state->sendChannel.reset();
  }
  // The channel alone failed (a publish to a missing exchange): without a report, publishing
  // would stay impossible until some unrelated loss.
  if (error && !pump->IsClosed()) state->report(*error, pump->Generation());
}

// Stops the workers of the latest set-up and closes its connection; waits for no worker.
void close(State& s) {
  for (State::Consumer& c : s.consumers) {
    if (c.stop) c.stop->Stop();
  }
  std::shared_ptr<Pump> pump;
  {
    std::lock_guard lock(s.mu);
    pump = s.connection;
    if (s.sendChannel && s.sendChannel->pump == pump) s.sendChannel.reset();
  }
  if (pump && !pump->IsClosed()) pump->Close();
}

base::Result<std::shared_ptr<Pump>> connect(State& s) {
  close(s);
  auto url = ParseAmqpUrl(s.url);
  if (!url) return base::Fail(url.error());
  uint64_t generation;
  {
    std::lock_guard lock(s.mu);
    generation = ++s.generation;
  }
  auto pump = Pump::Dial(*url, generation, s.pumpSettings);
  if (!pump) return base::Fail(pump.error());
  std::lock_guard lock(s.mu);
  s.connection = *pump;
  return *pump;
}

bool setup(const std::shared_ptr<State>& state) {
  State& s = *state;
  amq().Info("Setup connection");
  auto pump = connect(s);
  if (!pump) {
    base::log::Default().Error("Could not connect to RabbitMQ server. [{}]", pump.error());
    return false;
  }
  auto sendEvents = (*pump)->OpenChannel(kSendChannel);
  if (!sendEvents) {
    base::log::Default().Error("Could not create channel on RabbitMQ server. [{}]", sendEvents.error());
    return false;
  }
  if (auto r = (*pump)->ConfirmSelect(kSendChannel); !r) {
    base::log::Default().Error("Could not create channel on RabbitMQ server. [{}]", r.error());
    return false;
  }
  {
    std::lock_guard lock(s.mu);
    s.sendChannel = State::SendChannel{*pump, kSendChannel};
  }
  uint16_t number = kFirstConsumerChannel;
  for (State::Consumer& c : s.consumers) {
    const uint16_t channel = number++;
    auto events = (*pump)->OpenChannel(channel);
    if (!events) {
      base::log::Default().Error("Could not create channel on RabbitMQ server. [{}]", events.error());
      return false;
    }
    amq().Info("Create consumer for  [{}]", c.queue);
    if (auto r = (*pump)->DeclareQueue(channel, c.queue); !r) {
      base::log::Default().Error("Could not declare queue [{}] on RabbitMQ server. [{}]", c.queue, r.error());
      return false;
    }
    if (auto r = (*pump)->BindQueue(channel, c.queue, c.exchange, c.routingKey); !r) {
      base::log::Default().Error("Could not bind queue [{}] to exchange [{}] via [{}]. [{}]", c.queue,
                    c.exchange, c.routingKey, r.error());
      return false;
    }
    if (auto r = (*pump)->Consume(channel, c.queue); !r) {
      base::log::Default().Error("Could not consume on queue [{}]. [{}]", c.queue, r.error());
      return false;
    }
    c.stop = *events;  // setupSignals: the stop signal of this set-up's worker
    std::thread(consumerWorker, state, c.queue, c.callback, c.handlerLock, *events,
                std::make_shared<ConsumerChannel>(*pump, channel, c.queue, s.handBacks),
                (*pump)->Generation())
        .detach();
  }
  std::thread(watchSendChannel, state, *sendEvents, *pump).detach();
  return true;
}

// State 2: watches until the connection needs a new set-up; false when shut down.
bool watch(State& s) {
  for (;;) {
    std::optional<State::Report> report;
    std::shared_ptr<Pump> pump;
    uint64_t current;
    {
      if (s.stop.Stopped()) return false;
      std::lock_guard lock(s.mu);
      if (!s.connectionError.empty()) {
        report = std::move(s.connectionError.front());
        s.connectionError.pop_front();
      }
      pump = s.connection;
      current = s.generation;
    }
    if (report && report->generation < current) {
      amq().Debug("Ignoring stale connection report [{}]", report->error);
      continue;
    }
    if (report) {
      base::log::Default().Error("Connection error [{}]", report->error);
      return s.wait(s.timings.backOff);
    }
    if (!pump || pump->IsClosed()) return s.wait(s.timings.backOff);
    if (!s.wait(s.timings.poll)) return false;
  }
}

}  // namespace

Connection::Connection(std::string url, SupervisorTimings timings, PumpSettings pump,
                       HandBackPauses handBack)
    : state_(std::make_shared<State>(std::move(url), timings, pump, handBack)) {}

Connection::~Connection() {
  Shutdown();
  close(*state_);
}

void Connection::AddDurableConsumer(std::string exchange, std::string queue,
                                    std::string routingKey, MessageHandler handler) {
  state_->consumers.push_back(State::Consumer{.exchange = std::move(exchange),
                                              .queue = std::move(queue),
                                              .routingKey = std::move(routingKey),
                                              .callback = std::move(handler),
                                              .stop = nullptr});
}

void Connection::Run() {
  for (;;) {
    const bool ready = setup(state_);
    if (!state_->wait(ready ? state_->timings.settle : state_->timings.backOff)) break;
    if (ready && !watch(*state_)) break;
  }
  close(*state_);
}

base::Status Connection::Send(const std::string& exchange, const std::string& routingKey,
                              const std::string& body) {
  const Outgoing one{exchange, routingKey, body};
  return SendAll(std::span<const Outgoing>(&one, 1)).front();
}

std::vector<base::Status> Connection::SendAll(std::span<const Outgoing> messages) {
  std::optional<State::SendChannel> send;
  {
    std::lock_guard lock(state_->mu);
    send = state_->sendChannel;
  }
  if (!send) return std::vector<base::Status>(messages.size(), base::Fail(ErrorSendChannelNotSetup));
  return send->pump->PublishAll(send->channel, messages);
}

void Connection::Shutdown() { state_->stop.Stop(); }

std::unique_ptr<Connection> CreateConnection(std::string url) {
  return std::make_unique<Connection>(std::move(url), SupervisorTimings{}, PumpSettings{});
}

}  // namespace vellord::mq
