#include "faktory/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "faktory/standin_options_for_test.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/fixed_greeter.h"

namespace faktory {
namespace {

using namespace std::chrono_literals;
using test_support::FaktoryStandin;
using test_support::FixedGreeter;
using test_support::StandinOptions;

std::unique_ptr<Client> dialOrDie(const ClientOptions& options) {
  auto client = Client::dial(options);
  EXPECT_TRUE(client) << client.error().Text();
  return client ? std::move(*client) : nullptr;
}


TEST(ClientHandshake, PasswordAndHelloFields) {
  FaktoryStandin server({.password = "s3cret", .salt = "6a1f09c2d4e5b7", .iterations = 4321});
  ASSERT_TRUE(server.start(0));
  const Identity me{.wid = "wid-1", .hostname = "node-7", .pid = 4123, .labels = {"cpp"}};

  auto consumer = dialOrDie(faktory_test::ClientOptionsFor(server, me));
  ASSERT_TRUE(consumer);
  auto producer = dialOrDie(faktory_test::ClientOptionsFor(server));
  ASSERT_TRUE(producer);
  const auto hellos = server.commands("HELLO");
  ASSERT_EQ(hellos.size(), 2u);
  EXPECT_EQ(
      nlohmann::json::parse(hellos[0].payload),
      nlohmann::json::parse(
          R"({"v":2,"hostname":"node-7","pid":4123,"wid":"wid-1","labels":["cpp"],)"
          R"("pwdhash":"6fbc1adc69470a3f056d20d9841ab501972491c205e31cd07d9a61743206b195"})"));
  const auto producer_hello = nlohmann::json::parse(hellos[1].payload);
  EXPECT_FALSE(producer_hello.contains("wid"));
  EXPECT_FALSE(producer_hello.contains("pid"));
  EXPECT_FALSE(producer_hello.contains("labels"));
  EXPECT_TRUE(server.waitFor([&] { return server.state().workers().size() == 1; }));

  struct Case {
    const char* url;
    const char* error;
  } refused[] = {
      {"tcp://:wrong-secret@127.0.0.1:{}", "faktory 127.0.0.1:{}: handshake: ERR Invalid password"},
      {"tcp://127.0.0.1:{}", "faktory 127.0.0.1:{}: server requires a password"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.url);
    auto address = ParseAddress(fmt::format(fmt::runtime(c.url), server.port()));
    ASSERT_TRUE(address);
    auto client = Client::dial({.address = *address, .identity = {}, .transport = {}});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().Text(), fmt::format(fmt::runtime(c.error), server.port()));
  }
}

TEST(ClientHandshake, BrokenServersEndTheDialWithAnError) {
  struct Case {
    const char* name;
    std::string greeting;
    const char* error;
  } cases[] = {
      {"never says HI", "", "read: timed out"},
      {"HI that is not JSON", "+HI nope\r\n", "greeting is not JSON"},
      {"not RESP", "HELLO\r\n", "bad reply: unknown reply type \"H\""},
      {"an error instead of HI", "-ERR too many connections: 2001\r\n", "greeting is not HI"},
      // Minutes of hashing on every processor otherwise, deaf to a stop request.
      {"a hash count no real server asks for", "+HI {\"v\":2,\"s\":\"5a1t\",\"i\":2000000000}\r\n",
       "server asks for 2000000000 password hash iterations, more than 100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedGreeter greeter(c.greeting);
    ASSERT_NE(greeter.port(), 0) << "no loopback listener";
    auto address = ParseAddress(fmt::format("tcp://:pw@127.0.0.1:{}", greeter.port()));
    ASSERT_TRUE(address);
    auto client = Client::dial({.address = *address,
                                .identity = {},
                                .transport = {.dial_timeout = 1000ms, .io_timeout = 300ms}});
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().Text().find(c.error), std::string::npos) << client.error().Text();
  }
}

TEST(ClientDial, RefusedConnectionNamesHostPortOnly) {
  FaktoryStandin server;
  ASSERT_TRUE(server.start(0));
  const int port = server.port();
  server.stop();
  auto address = ParseAddress(fmt::format("tcp://:hunter2@127.0.0.1:{}", port));
  ASSERT_TRUE(address);
  auto client = Client::dial({.address = *address, .identity = {}, .transport = {}});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(),
            fmt::format("faktory 127.0.0.1:{}: connect: Connection refused", port));
}

TEST(ClientPush, MessageJobArrivesExactly) {
  FaktoryStandin server;
  ASSERT_TRUE(server.start(0));
  auto client = dialOrDie(faktory_test::ClientOptionsFor(server));
  ASSERT_TRUE(client);
  auto job = NewJob("DecryptNBIoTMessage", nlohmann::json::array({"42"}));
  ASSERT_TRUE(job);
  job->SetCustom("jobId", "42").SetCustom("serial", "12345").SetCustom("deviceType", "sensor");
  job->SetRetry(3);
  ASSERT_TRUE(client->push(*job));
  Job unset;  // no retry set at all: the server's 25
  unset.jid = "unset-retry";
  unset.jobtype = "OtaScheduleClear";
  unset.args = {"euid-1"};
  ASSERT_TRUE(client->push(unset));
  auto fresh = NewJob("OtaScheduleClear", nlohmann::json::array({"euid-2"}));
  ASSERT_TRUE(client->push(*fresh));

  const auto queued = server.state().queue("default");
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].jid, job->jid);
  EXPECT_EQ(queued[0].jobtype, "DecryptNBIoTMessage");
  EXPECT_EQ(queued[0].queue, "default");
  EXPECT_EQ(queued[0].args, nlohmann::json::array({"42"}));
  EXPECT_EQ(queued[0].custom,
            (nlohmann::json{{"jobId", "42"}, {"serial", "12345"}, {"deviceType", "sensor"}}));
  EXPECT_EQ(queued[0].retry, 3);
  EXPECT_EQ(queued[0].created_at, job->created_at);
  EXPECT_EQ(queued[1].retry, 25);
  EXPECT_EQ(queued[2].retry, 25);
}

TEST(ClientPush, RefusalsComeBackWithTheServersTextAndTheConnectionStaysUsable) {
  FaktoryStandin server;
  ASSERT_TRUE(server.start(0));
  auto client = dialOrDie(faktory_test::ClientOptionsFor(server));
  ASSERT_TRUE(client);
  const auto make = [](std::string jid, std::string type, std::string queue) {
    Job j;
    j.jid = std::move(jid);
    j.jobtype = std::move(type);
    j.queue = std::move(queue);
    return j;
  };
  struct Case {
    const char* name;
    Job job;
    const char* error;
  } cases[] = {
      {"short jid", make("abc", "T", "default"), "ERR jobs must have a reasonable jid parameter"},
      {"no type", make("abcdefgh", "", "default"), "ERR jobs must have a jobtype parameter"},
      {"bad queue", make("abcdefgh", "T", "no/slash"),
       "ERR cannot get \"no/slash\" queue: queue names must match \\A[a-zA-Z0-9._-]+\\z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = client->push(c.job);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.error);
    ASSERT_TRUE(client->serverError());
    EXPECT_FALSE(client->broken());
  }
  server.failNext("PUSH", "injected");
  auto st = client->push(make("abcdefgh", "T", "default"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "ERR injected");
  EXPECT_TRUE(client->push(make("abcdefgh", "T", "default")));
  EXPECT_FALSE(client->serverError());
}

TEST(ClientFetch, StrictOrderEmptyFetchAckAndFail) {
  FaktoryStandin server(StandinOptions{.jitter = [] { return 0; }});
  ASSERT_TRUE(server.start(0));
  auto client = dialOrDie(faktory_test::ClientOptionsFor(server, ProcessIdentity({"test"})));
  ASSERT_TRUE(client);
  for (const char* queue : {"bulk", "default", "critical"}) {
    auto job = NewJob(std::string("T-") + queue, nlohmann::json::array());
    job->queue = queue;
    ASSERT_TRUE(client->push(*job));
  }
  const std::vector<std::string> queues = {"critical", "default", "bulk"};
  std::vector<std::string> order;
  std::vector<std::string> jids;
  for (int i = 0; i < 3; ++i) {
    auto fetched = client->fetch(queues);
    ASSERT_TRUE(fetched && *fetched);
    ASSERT_TRUE((*fetched)->job);
    order.push_back((*fetched)->job->jobtype);
    jids.push_back((*fetched)->jid);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"T-critical", "T-default", "T-bulk"}));
  auto none = client->fetch(queues);  // about 2 s: the server's wait
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  ASSERT_TRUE(client->ack(jids[0]));
  EXPECT_TRUE(client->ack("never-fetched"));
  ASSERT_TRUE(client->fail({.jid = jids[1],
                            .errtype = "unknown",
                            .message = "failed retrieve key: timeout",
                            .backtrace = {"failed retrieve key", "timeout"}}));
  const auto retries = server.state().retries();
  ASSERT_EQ(retries.size(), 1u);
  const auto& failure = *retries[0].job.failure;
  EXPECT_EQ(failure.errtype, "unknown");
  EXPECT_EQ(failure.message, "failed retrieve key: timeout");
  EXPECT_EQ(failure.backtrace, (std::vector<std::string>{"failed retrieve key", "timeout"}));
  auto gone =
      client->fail({.jid = "never-fetched", .errtype = "unknown", .message = "x", .backtrace = {}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "ERR Job not found never-fetched");
  EXPECT_EQ(server.state().processed(), 1);
  EXPECT_EQ(server.state().reservations().size(), 1u);
}

TEST(ClientFail, RetryCountsEndInTheDeadSet) {
  FaktoryStandin server(StandinOptions{.jitter = [] { return 0; }});
  ASSERT_TRUE(server.start(0));
  auto client = dialOrDie(faktory_test::ClientOptionsFor(server));
  ASSERT_TRUE(client);
  const auto runOnce = [&](const std::string& queue) {
    auto fetched = client->fetch({queue});
    ASSERT_TRUE(fetched && *fetched);
    ASSERT_TRUE(client->fail(
        {.jid = (*fetched)->jid, .errtype = "unknown", .message = "boom", .backtrace = {}}));
  };
  for (auto [queue, retry] : {std::pair{"three", 3}, {"zero", 0}, {"dead", -1}}) {
    auto job = NewJob("T", nlohmann::json::array());
    job->queue = queue;
    job->SetRetry(retry);
    ASSERT_TRUE(client->push(*job));
  }
  for (int run = 0; run < 4; ++run) {
    runOnce("three");
    server.state().advance(std::chrono::hours(1));
    server.runScans();
  }
  runOnce("zero");
  runOnce("dead");
  const auto dead = server.state().dead();
  ASSERT_EQ(dead.size(), 2u);
  EXPECT_EQ(dead[0].queue, "three");
  EXPECT_EQ(dead[0].failure->retry_count, 3);
  EXPECT_EQ(dead[0].failure->remaining, 0);
  EXPECT_EQ(dead[1].queue, "dead");
  EXPECT_EQ(dead[1].failure->retry_count, 0);
  EXPECT_TRUE(server.state().retries().empty());
  EXPECT_TRUE(server.state().queue("zero").empty());
}

TEST(ClientFail, MessageCutAtACharacterBoundary) {
  FaktoryStandin server;
  ASSERT_TRUE(server.start(0));
  auto client = dialOrDie(faktory_test::ClientOptionsFor(server));
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->push(*NewJob("T", nlohmann::json::array())));
  auto fetched = client->fetch({"default"});
  ASSERT_TRUE(fetched && *fetched);
  std::string message(999, 'x');
  message += "\xc3\xa9 and more";  // "é" straddles byte 1000
  std::vector<std::string> lines(60, "frame");
  ASSERT_TRUE(client->fail(
      {.jid = (*fetched)->jid, .errtype = "unknown", .message = message, .backtrace = lines}));
  const auto payload = nlohmann::json::parse(server.commands("FAIL").back().payload);
  EXPECT_EQ(payload["message"], std::string(999, 'x'));
  EXPECT_EQ(payload["backtrace"].size(), 50u);
}

TEST(ClientReplies, BrokenRepliesBreakTheConnection) {
  struct Case {
    const char* name;
    std::string raw;
  } cases[] = {
      {"unknown type byte", "*1\r\n"},
      {"bad bulk length", "$x\r\n"},
      {"bulk cut short", "$100\r\n{\"jid\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaktoryStandin server;
    ASSERT_TRUE(server.start(0));
    auto options = faktory_test::ClientOptionsFor(server);
    options.transport.io_timeout = 300ms;
    auto client = dialOrDie(options);
    ASSERT_TRUE(client);
    server.sendRaw(c.raw);
    auto st = client->flush();
    ASSERT_FALSE(st);
    EXPECT_TRUE(client->broken());
    EXPECT_FALSE(client->flush());
  }
}

TEST(ClientBeat, StatesAndUnknownWorker) {
  FaktoryStandin server;
  ASSERT_TRUE(server.start(0));
  const Identity me{.wid = "beat-wid", .hostname = "h", .pid = 1, .labels = {}};
  auto client = dialOrDie(faktory_test::ClientOptionsFor(server, me));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->beat(), ServerState::kRunning);
  server.sendRaw("+{\"state\":\"quiet\"}\r\n");  // the simple-string form of the document
  EXPECT_EQ(client->beat(), ServerState::kQuiet);
  server.signal("beat-wid", test_support::WorkerState::kTerminate);
  EXPECT_EQ(client->beat(), ServerState::kTerminate);
  auto producer = dialOrDie(faktory_test::ClientOptionsFor(server));
  EXPECT_EQ(producer->beat().error().Text(), "producer connections do not BEAT");
  auto info = client->info();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->at("faktory").contains("queues"));
  server.state().unregisterConnection("beat-wid", 1);  // as if the server forgot us
  auto lost = client->beat();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().Text(), "ERR unknown worker beat-wid");
  EXPECT_FALSE(client->broken());
}

TEST(ClientClose, EndsWithoutAwaitingAReply) {
  FaktoryStandin server;
  ASSERT_TRUE(server.start(0));
  auto client = dialOrDie(faktory_test::ClientOptionsFor(server));
  ASSERT_TRUE(client);
  client->close();
  client->close();
  EXPECT_TRUE(server.waitFor([&] { return server.commands("END").size() == 1; }));
  EXPECT_TRUE(server.waitFor([&] { return server.openConnections() == 0; }));
  EXPECT_FALSE(client->flush());
}

}  // namespace
}  // namespace faktory
