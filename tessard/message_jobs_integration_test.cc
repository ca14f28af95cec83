// The message jobs as the worker road registers them, run by the real worker manager
// against the job-server stand-in: what the job server records for each outcome.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "faktory/client.h"
#include "faktory/manager.h"
#include "tessard/quarn/definition_service.h"
#include "tessard/roads.h"
#include "tessard/worker/common/job_fixture_for_test.h"

namespace tessard {
namespace {

using test_support::IotRoute;
using test_support::PeerResponse;
using Record = test_support::TessardPlatformPeer::Record;

class TessardJobs : public worker::testing::JobFixture {
 protected:
  // Pushes one job of `type` with `args`; its jid.
  std::string push(const std::string& type, const nlohmann::json& args) {
    // Each push opens its own client and closes it right after.
    auto address = faktory::ParseAddress(faktory_.url());
    auto client = faktory::Client::dial({.address = *address});
    EXPECT_TRUE(client) << client.error().Text();
    auto job = faktory::NewJob(type, args);
    EXPECT_TRUE((*client)->push(*job));
    (*client)->close();
    return job->jid;
  }

  // Runs the worker road's table over the jobs pushed so far until each is reported.
  void work(size_t jobs) {
    // The handlers use a definition service on the fixture's platform client in place of the one
    // from services().
    const definition::QuarnDefinitionService definitions(*client_);
    worker::FaktoryWorkerService shared = services();
    shared.definitionService = &definitions;
    const MessageJobs handlers(shared);
    // Three workers over three queues, with no start-up jitter and no signal handling, so the run
    // starts at once and ends only through terminate.
    faktory::Manager manager({.concurrency = 3,
                              .queues = {"critical", "default", "bulk"},
                              .address = *faktory::ParseAddress(faktory_.url()),
                              .startup_jitter = false,
                              .handle_signals = false,
                              .log = [this](std::string_view line) {
                                // The manager may log from its worker threads, hence the lock.
                                std::lock_guard lock(mu_);
                                workerLines_ += line;
                              }});
    registerMessageJobs(manager, handlers);
    std::thread runner([&] { EXPECT_EQ(manager.run(), 0); });
    // Done when every job has been handed out and none is still reserved, that is, each was
    // acknowledged or failed.
    EXPECT_TRUE(faktory_.waitFor(
        [&] {
          return faktory_.state().handedOut().size() >= jobs &&
                 faktory_.state().reservations().empty();
        },
        std::chrono::seconds(30)));
    manager.terminate();
    runner.join();
  }

  // The FAIL message the job server holds for `jid`; "ACK" when it was acknowledged.
  std::string outcome(const std::string& jid) {
    for (const auto& r : faktory_.state().retries()) {
      // A retry holds the failed job; one with no failure record reads "<no failure>".
      if (r.job.jid == jid) return r.job.failure ? r.job.failure->message : "<no failure>";
    }
    // A jid with no retry was acknowledged.
    return "ACK";
  }
  std::vector<std::string> backtrace(const std::string& jid) {
    for (const auto& r : faktory_.state().retries()) {
      if (r.job.jid == jid && r.job.failure) return r.job.failure->backtrace;
    }
    return {};
  }

  std::mutex mu_;
  std::string workerLines_;
};

TEST_F(TessardJobs, FailMessagesReachTheJobServerAsTheirTextsStand) {
  // The device exists, but its secret lookup answers 404, which gives the "no key" failure.
  peer_.AddDevice("dev-1", 7, Record{{"up", base::Base64Encode("foo")}});
  peer_.Answer(IotRoute::kDeviceSecret, PeerResponse{.status = 404});
  // A row marked completed before any job runs, used by the cases on completed rows.
  const std::string completed = addRow(3, "{}");
  ASSERT_TRUE(store_->Completed(completed));

  struct Case {
    std::string name, type;
    nlohmann::json args;
    std::string want;
  } cases[] = {
      {"no key", "DecryptNBIoTMessage", {addRow(3, "AAAA")},
       "failed retrieve key: failed retrieve device key"},
      {"argument of the wrong kind", "DecryptNBIoTMessage", {5},
       "argument jobId expected type string"},
      {"no argument", "ParseNBIoTVersion", nlohmann::json::array(),
       "argument jobId expected type string"},
      {"version not readable", "ParseNBIoTVersion", {addRow(3, R"({"version":5})", "version")},
       "failed unmarshal version message"},
      {"version of a completed row", "ParseNBIoTVersion", {completed}, "job not found"},
      {"program that does not compile", "ParseNBIoTMessage", {addRow(3, "{}")},
       "failed compile jq: jq: error: foo/0 is not defined at <top-level>, line 1:"},
      {"payload not an object", "ParseNBIoTMessage", {addRow(3, "[1]")},
       "failed unmarshal message"},
      {"parse of a completed row", "ParseNBIoTMessage", {completed}, "ACK"},
      {"decryption of a completed row", "DecryptNBIoTMessage", {completed}, "ACK"},
  };
  std::vector<std::string> jids;
  // All jobs are pushed first, and work then runs them together.
  for (const Case& c : cases) jids.push_back(push(c.type, c.args));
  work(jids.size());
  for (size_t i = 0; i < jids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Each failure message must match the handler's text exactly.
    EXPECT_EQ(outcome(jids[i]), cases[i].want);
  }
  // A wrapped error's causes make the backtrace; the worker's own line names the message.
  EXPECT_EQ(backtrace(jids[0]),
            (std::vector<std::string>{"failed retrieve key", "failed retrieve device key"}));
  std::lock_guard lock(mu_);
  // The worker's own log line carries type, jid and the full wrapped message.
  EXPECT_NE(workerLines_.find("job failed: type=DecryptNBIoTMessage jid=" + jids[0] +
                              ": failed retrieve key: failed retrieve device key"),
            std::string::npos)
      << workerLines_;
}

}  // namespace
}  // namespace tessard
