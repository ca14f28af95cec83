/*
 * Implements the vellord fixture. SetUp runs the platform-database set-up, opens the shared
 * broker, deletes the fixed queues and starts the loopback platform peer. TearDown stops the
 * daemon before deleting the queues again and stopping the peer and the base fixture. Settings
 * builds the environment from these servers, and StartWith writes it before launching; the other
 * helpers read the broker, the peer's posts and the daemon's records.
 */
#include "tests/integration/vellord/vellord_daemon.h"

#include <fmt/format.h>

#include "tests/support/wait.h"

namespace vellord_tests {

std::string VellordBinary() { return VELLORD_BINARY; }

void VellordDaemonTest::SetUp() {
  PlatformDatabaseTest::SetUp();
  // A fatal failure in the base set-up ends here, so no broker is opened and no peer is started.
  if (HasFatalFailure()) return;
  auto broker = test_support::QuarnBroker::Open();
  ASSERT_TRUE(broker) << broker.error().Text();
  broker_.emplace(std::move(*broker));
  // Results are discarded: all that matters is that no earlier contents of these queues remain.
  for (const std::string& q : kQueues) (void)broker_->admin.DeleteQueue(q);
  ASSERT_TRUE(platform_.Start());
}

void VellordDaemonTest::TearDown() {
  daemon_.Stop();
  // broker_ stays empty when SetUp failed before opening it.
  if (broker_) {
    for (const std::string& q : kQueues) (void)broker_->admin.DeleteQueue(q);
  }
  platform_.Stop();
  PlatformDatabaseTest::TearDown();
}

std::map<std::string, std::string> VellordDaemonTest::Settings(
    const std::map<std::string, std::string>& more, std::optional<uint16_t> amqpPort,
    std::optional<uint16_t> mysqlPort) const {
  // A copy, so a proxy's port never changes broker_->server; a given port also replaces the host
  // with 127.0.0.1.
  test_support::AmqpServer broker = broker_->server;
  if (amqpPort) {
    broker.host = "127.0.0.1";
    broker.port = *amqpPort;
  }
  const test_support::MySqlServer& db = Database().Server();
  std::map<std::string, std::string> all = {
      {"RABBITMQ_URL", broker.Url()},
      {"QUARN_DATABASE_URL",
       fmt::format("{}:{}@tcp({}:{})/{}", db.user, db.password,
                   mysqlPort ? "127.0.0.1" : db.host, mysqlPort.value_or(db.port),
                   Database().Name())},
      {"QUARNSERVICE_URL", platform_.URL()},
      {"QUARNSERVICE_USERNAME", std::string(test_support::VellordPlatformPeer::kUsername)},
      {"QUARNSERVICE_PASSWORD", std::string(test_support::VellordPlatformPeer::kPassword)},
  };
  // Keys of `more` replace the defaults, so a test can point RABBITMQ_URL at a dead port.
  for (const auto& [key, value] : more) all[key] = value;
  return all;
}

void VellordDaemonTest::StartWith(const std::map<std::string, std::string>& settings,
                                  const std::string& level) {
  daemon_.WriteEnv(settings);
  auto started = daemon_.Start({"-format", "json", "-level", level});
  ASSERT_TRUE(started) << started.error().Text();
}

bool VellordDaemonTest::PublishWhenConsumed(const std::string& queue, const std::string& key,
                                            const std::string& body) {
  // Nothing is published when Await gives up before exactly one consumer shows.
  const bool consumed = daemon_.Await([&] {
    auto counts = broker_->admin.Counts(queue);
    return counts && counts->consumers == 1;
  });
  return consumed && broker_->admin.Publish("quarn", key, body).has_value();
}

std::vector<std::string> VellordDaemonTest::Posts() const {
  // With kDevice 7077 this is "device":{"id":7077, since the doubled braces are fmt's escapes.
  const std::string mine = fmt::format(R"("device":{{"id":{},)", kDevice);
  std::vector<std::string> out;
  for (std::string& p : platform_.AlarmPosts()) {
    if (p.find(mine) != std::string::npos) out.push_back(std::move(p));
  }
  return out;
}

bool VellordDaemonTest::ShowsAPassword() const {
  const std::string out = daemon_.Stdout() + daemon_.Stderr();
  for (const std::string& secret :
       {broker_->server.password, Database().Server().password,
        std::string(test_support::VellordPlatformPeer::kPassword)}) {
    // An empty password is skipped, since an empty string would match any output.
    if (!secret.empty() && out.find(secret) != std::string::npos) return true;
  }
  return false;
}

size_t VellordDaemonTest::CountStarting(const std::string& prefix) const {
  size_t n = 0;
  // A record without a message counts as "", so it matches only an empty prefix.
  for (const auto& r : daemon_.Records()) n += r.value("message", "").starts_with(prefix);
  return n;
}

}  // namespace vellord_tests
