// The version job on MariaDB and the platform peer: the report the platform receives, the
// row's end, and the FAIL texts.

#include "tessard/worker/version/version_worker.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tessard/worker/common/job_fixture_for_test.h"

namespace tessard::worker {
namespace {

using test_support::IotRoute;
using test_support::PeerResponse;

class TessardVersion : public testing::JobFixture {
 protected:
  base::Status check(const std::string& id) {
    const VersionWorker worker{services()};
    return run(worker, {id});
  }
  std::optional<std::string> sentBody() {
    const auto sent = peer_.RequestsOf(IotRoute::kDeviceVersion);
    if (sent.empty()) return std::nullopt;
    return sent.back().body;
  }
  bool deleted(const std::string& id) {
    auto row = db_->QueryRow("SELECT deleted_at FROM message WHERE id = ?", {id});
    return row && row->OptTime("deleted_at").value().has_value();
  }
};

TEST_F(TessardVersion, ReportsAreSentAndTheRowCompleted) {
  struct Case {
    std::string payload;
    std::string sent;
  } cases[] = {
      {R"({"version":"1.2","bootloaderVersion":"0.9","mdmVersion":"m7"})",
       R"({"version":"1.2","bootloaderVersion":"0.9","modemVersion":"m7"})"},
      {R"({"version":"1.2","bootloaderVersion":"0.9"})",
       R"({"version":"1.2","bootloaderVersion":"0.9","modemVersion":null})"},
      {R"({"version":"1","mdmVersion":""})",
       R"({"version":"1","bootloaderVersion":"","modemVersion":""})"},
      {"null", R"({"version":"","bootloaderVersion":"","modemVersion":null})"},
      {R"({"Version":"1","other":[1]})",
       R"({"version":"1","bootloaderVersion":"","modemVersion":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const std::string id = addRow(6, c.payload, "version");
    ASSERT_TRUE(check(id));
    EXPECT_EQ(sentBody(), c.sent);
    EXPECT_EQ(stateOf(id), 0);
    EXPECT_TRUE(deleted(id));
  }
}

TEST_F(TessardVersion, FailuresKeepTheRowAtSixOrFindNoJob) {
  const std::string notAReport = addRow(3, R"({"version":5})", "version");
  auto status = check(notAReport);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "failed unmarshal version message");
  EXPECT_EQ(stateOf(notAReport), 6);
  bool logged = false;
  for (const auto& r : log_.Records()) {
    logged = logged || r["message"].get<std::string>().starts_with(
                           "Could not read version information from message [" + notAReport + "]. ");
  }
  EXPECT_TRUE(logged);
  EXPECT_FALSE(sentBody());

  const std::string refused = addRow(3, R"({"version":"2"})", "version");
  peer_.Answer(IotRoute::kDeviceVersion, PeerResponse{.status = 500});
  status = check(refused);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "failed update device version: failed update version information");
  EXPECT_EQ(stateOf(refused), 6);
  EXPECT_FALSE(deleted(refused));

  peer_.Reset(IotRoute::kDeviceVersion);
  ASSERT_TRUE(check(refused));
  status = check(refused);  // the job server runs it once more after the completion
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(ErrorJobNotFound));
  EXPECT_EQ(status.error().Text(), "job not found");
  EXPECT_EQ(log_.WithMessage("Could not find a job for JobId=" + refused +
                             ". failed find message: record not found")
                .size(),
            1u);
}

TEST_F(TessardVersion, PrologueRefusesArgumentsThatAreNotAMessageId) {
  const VersionWorker worker{services()};
  for (const nlohmann::json& args : {nlohmann::json::array(), nlohmann::json::array({5}),
                                     nlohmann::json::array({nullptr})}) {
    SCOPED_TRACE(args.dump());
    auto status = run(worker, args);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), "argument jobId expected type string");
  }
}

}  // namespace
}  // namespace tessard::worker
