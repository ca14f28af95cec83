#pragma once

// What the OTA jobs' tests share: the platform peer behind the real client and pool
// (quarn/iot_client_fixture_for_test.h, which also checks that no secret reaches the log or
// standard output), pending links served in pages from a list, the job-server stand-in with
// a connection pool dialling it, and one job run as the worker manager would run it. The OTA
// jobs never touch the message store, so it is a stub. Tests only.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "faktory/address.h"
#include "faktory/job.h"
#include "faktory/job_context.h"
#include "faktory/pool.h"
#include "tessard/db/message_storage_stub_for_test.h"
#include "tessard/quarn/iot_client_fixture_for_test.h"
#include "tessard/worker/common/faktory_worker_service.h"
#include "tests/support/faktory_standin/faktory_standin.h"
#include "tests/support/ticketd/peer_query.h"

namespace tessard::worker::testing {

using quarn::testing::IotRoute;
using quarn::testing::PeerResponse;
using quarn::testing::Record;
using quarn::testing::TessardPlatformPeer;

class OtaJobFixture : public quarn::testing::TessardIotClient {
 protected:
  void SetUp() override {
    TessardIotClient::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(faktory_.start());
    auto address = faktory::ParseAddress(faktory_.url());
    ASSERT_TRUE(address) << address.error().Text();
    jobPool_ = std::make_unique<faktory::Pool>(faktory::ClientOptions{.address = *address}, 2);
    peer_.Handle(IotRoute::kOtaLinks, [this](const TessardPlatformPeer::Call& call) {
      const auto query = test_support::PeerQuery::FromTarget(call.request.target);
      const long long offset = query.Int("offset", -1);
      const long long limit = query.Int("limit", -1);
      std::lock_guard lock(mu_);
      if (offset == failOffset_) return PeerResponse{.status = 500};
      Record list = Record::array();
      for (long long i = offset; i >= 0 && i < offset + limit && i < linkCount_; ++i) {
        list.push_back(link(i));
      }
      const Record page{
          {"list", list}, {"count", linkCount_}, {"limit", limit}, {"offset", offset}};
      return PeerResponse{.body = TessardPlatformPeer::Envelope(page)};
    });
  }
  void TearDown() override {
    jobPool_.reset();
    faktory_.stop();
    TessardIotClient::TearDown();
  }

  // `count` pending links: ids 1000 + i, devices "E<i>" (none for index `noDevice`); the
  // page at `failOffset` answers 500.
  void ServeLinks(long long count, long long failOffset = -2, long long noDevice = -1) {
    std::lock_guard lock(mu_);
    linkCount_ = count;
    failOffset_ = failOffset;
    noDevice_ = noDevice;
  }

  FaktoryWorkerService services() { return {.quarnService = client(), .messageService = store_}; }

  template <class Worker>
  base::Status Run(const Worker& worker, const nlohmann::json& args) {
    faktory::Job job;
    job.jid = fmt::format("jid-{}", ++jobs_);
    job.jobtype = "job";
    job.args = args;
    faktory::JobContext ctx(job, *jobPool_, stop_);
    return worker.Consume(ctx, args);
  }

  // The targets of the page requests, in order.
  std::vector<std::string> PageTargets() const {
    std::vector<std::string> out;
    for (const auto& r : peer_.RequestsOf(IotRoute::kOtaLinks)) out.push_back(r.target);
    return out;
  }

  test_support::FaktoryStandin faktory_;
  std::unique_ptr<faktory::Pool> jobPool_;

 private:
  Record link(long long i) const {
    Record device = i == noDevice_ ? Record(nullptr) : Record{{"euid", fmt::format("E{}", i)}};
    return Record{{"id", 1000 + i},
                  {"deviceId", i},
                  {"scheduleId", 12},
                  {"firmwareId", 4},
                  {"device", device}};
  }

  db::testing::MessageStorageStub store_;
  std::atomic<bool> stop_ = false;
  int jobs_ = 0;
  std::mutex mu_;
  long long linkCount_ = 0;
  long long failOffset_ = -2;
  long long noDevice_ = -1;
};

}  // namespace tessard::worker::testing
