/*
 * Tests the case API client against a local case API peer that records every request and replays
 * scripted replies, reached through a real HTTP service pool with the OAuth provider. Each test
 * builds the client with the fixture's pool, shipped settings and a clock fixed at kEntry plus
 * 500ms, calls one operation, and then checks the method and exact body of each request, the login
 * headers, the returned identifier or error text, and the log records at warning level and above.
 * SetUp must succeed before client() is called, because client() dereferences pool_. Rows of a
 * table share the fixture's peer and log, so each row clears the log and queues only its own
 * replies.
 */
#include "quarn-ticketd/ticket/fake_mulesoft_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "plexo/http_service_pool/basic_authentication.h"
#include "quarn-ticketd/ticket/case_fixtures_for_test.h"
#include "quarn-ticketd/ticket/case_mapping.h"
#include "tests/support/log_capture.h"
#include "tests/support/ticketd/case_api_peer.h"

namespace quarn_ticketd::ticket {
namespace {

using namespace std::chrono;
using test_support::CaseApiPeer;
using test_support::JsonResponse;
using test_support::PeerResponse;
using Json = nlohmann::ordered_json;

// The reader's errors for an empty body and for "x".
constexpr char kEmptyBody[] =
    "json: parse error at line 1, column 1: syntax error while parsing value - unexpected end "
    "of input; expected '[', '{', or a literal";
constexpr char kBadBody[] =
    "json: parse error at line 1, column 1: syntax error while parsing value - invalid literal";

// The milliseconds show whether fractions are kept in the time text: it is written as
// 10:15:30.250Z in UTC and as 12:15:30.250+02:00 in the Johannesburg zone.
const base::TimePoint kEntry = sys_days(2024y / March / 1) + 10h + 15min + 30s + 250ms;

// The four members of every request, as the shipped settings write them.
constexpr char kFixed[] =
    R"("externalOrganization":"Quarnlocks","country":"South Africa","caseOrigin":"Automated",)"
    R"("sourceSystem":"Wemb_NOC_SiteAccess_KEN")";

// The case API peer with the account's login required, a real pool with the OAuth provider
// against it, and the captured log.
class CaseApiTest : public ::testing::Test {
 protected:
  // The peer demands the same user, password, client id and client secret that the pool is given,
  // so a request only succeeds if the pool sends every login part.
  void SetUp() override {
    peer_.RequireLogin("quarn_and", "tp-31f0", "cid-7", "cs-9d3e");
    // An ASSERT in SetUp ends the test before any body runs, so no test uses a peer that never
    // started.
    ASSERT_TRUE(peer_.Start()) << "the case API peer (tests/support/ticketd) did not start";
    auto pool = plexo::CreateHttpServicePool(
        peer_.URL(), "quarn_and", "tp-31f0", 2, 10s,
        std::make_shared<plexo::OAuthAuthentication>("cid-7", "cs-9d3e"), false);
    ASSERT_TRUE(pool);
    // The fixture owns the pool; each client built by client() holds a reference to it.
    pool_ = std::move(*pool);
  }

  // Because the clock always returns kEntry plus 500ms, calls made without a time produce fixed
  // text. Settings are taken by value so a test can change DebugPrintBody or Timezone for one
  // client.
  FakeMulesoftService client(config::OrvikSettings settings = testing::ShippedSettings()) {
    return FakeMulesoftService(*pool_, std::move(settings), "unknown.invalid",
                               [] { return kEntry + 500ms; });
  }

  // The company name comes from the keyholder's tags, and the result is the expected companyName
  // in the body below.
  static Ticket fullTicket() {
    const quarn::Keyholder k = testing::FullKeyholder();
    return CreateFromSchedule(testing::FullSchedule(), k, "Ops Team",
                              DetermineCompanyName(k.Tags, "Orvik", "Orvik South Africa QMT"),
                              "unknown.invalid");
  }

  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& c : peer_.Cases()) out.push_back(c.method + " " + c.body);
    return out;
  }

  // This client's records at warning level and above, as "level: message (module)"; the
  // pool's own are left out.
  std::vector<std::string> loud() {
    std::vector<std::string> out;
    for (const auto& r : log_.Records()) {
      if (r["level"] == "debug" || r["level"] == "info") continue;
      if (r.value("module", "") == "http-service-pool") continue;
      std::string line = r["level"].get<std::string>() + ": " + r["message"].get<std::string>();
      // The module suffix is added only when a record has one, so only records that carry
      // "(ticket-service)" show it in the expected lists.
      if (r.contains("module")) line += " (" + r["module"].get<std::string>() + ")";
      out.push_back(line);
    }
    return out;
  }

  // Members are destroyed in reverse order: pool_ first, then peer_, and log_ last, so the capture
  // also records the shutdown of the pool and the peer.
  test_support::LogCapture log_;
  CaseApiPeer peer_;
  std::unique_ptr<plexo::HttpServicePool> pool_;
};

TEST_F(CaseApiTest, CreatePostsTheWholeCaseThroughTheLoggedInPool) {
  ::testing::internal::CaptureStdout();
  auto id = client().Create(fullTicket(), kEntry);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no body print without debugBody";
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(id->Primary(), "C-1");
  EXPECT_EQ(id->Secondary(), "N-1");

  const auto cases = peer_.Cases();
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0].method, "POST");
  // Members appear in the order of the case record's member list. The fixture's kFullCaseMembers
  // fall between externalOrganization and country, and entryTime is the kEntry argument given in
  // UTC.
  EXPECT_EQ(cases[0].body,
            R"({"siteName":"Hill Top","siteNumber":"1234",)"
            R"("caseTitle":"Access request to Site 1234 Hill Top","priority":"Normal",)"
            R"("status":"New","caseReason":"Site Access",)"
            R"("description":"Requesting access to site.","caseTeam":"ZAF-Access",)"
            R"("companyName":"Orvik South Africa QMT","externalOrganization":"Quarnlocks",)" +
                std::string(testing::kFullCaseMembers) +
                R"("country":"South Africa","caseOrigin":"Automated",)"
                R"("sourceSystem":"Wemb_NOC_SiteAccess_KEN",)"
                R"("entryTime":"2024-03-01T10:15:30.250Z","DetailedAccessType":"Generator"})");
  const auto& r = cases[0].request;
  EXPECT_EQ(r.Header("client_id"), "cid-7");
  EXPECT_EQ(r.Header("client_secret"), "cs-9d3e");
  // The Basic header is the Base64 of "user:password". The client id and secret travel as plain
  // headers.
  EXPECT_EQ(r.Header("Authorization"), "Basic " + base::Base64Encode("quarn_and:tp-31f0"));
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_TRUE(loud().empty());
  // Neither the password nor the client secret may appear anywhere in the log text.
  EXPECT_EQ(log_.AllText().find("tp-31f0"), std::string::npos);
  EXPECT_EQ(log_.AllText().find("cs-9d3e"), std::string::npos);
}

// A rejection that names the underlying access type is resent once, with the fallback value "Site
// Repairs". A rejection that names the detailed access type, whether in capitals or in words and
// even with a 400 code, is resent without DetailedAccessType. Any other rejection is not resent. A
// second failure is returned as an error.
TEST_F(CaseApiTest, RejectedAccessTypesArePostedOnceMoreCorrected) {
  struct Case {
    std::string name;
    std::vector<PeerResponse> script;
    size_t posts;
    std::string error;  // "" for success
    std::vector<std::string> records;
    // In the last POST: the two access types and whether DetailedAccessType is there.
    std::string specific, underlying;
    bool detailed;
  } cases[] = {
      {"underlying access type", {CaseApiPeer::Failed("Invalid Underlying Access Type")}, 2, "",
       {"warn: Underlying access type unknown, fallback to default values"},
       "Active Works", "Site Repairs", true},
      {"detailed access type", {CaseApiPeer::Failed("Unknown DETAILED_ACCESS_TYPE: Generator")}, 2, "",
       {"warn: Detailed Access Type [Generator] unknown, removing it from ticket"},
       "Active Works", "Cabling", false},
      {"detailed access type in words", {CaseApiPeer::Failed("detailed access type invalid", 400)}, 2, "",
       {"warn: Detailed Access Type [Generator] unknown, removing it from ticket"},
       "Active Works", "Cabling", false},
      {"another rejection", {CaseApiPeer::Failed("Customer unknown")}, 1,
       "Ticket creation exception: [Customer unknown]",
       {"error: Mulesoft failed to create ticket: [Customer unknown]"},
       "Active Works", "Cabling", true},
      {"rejected twice",
       {CaseApiPeer::Failed("Invalid Underlying Access Type"), CaseApiPeer::Failed("Still invalid")},
       2, "Ticket creation exception: [Still invalid]",
       {"warn: Underlying access type unknown, fallback to default values",
        "error: Mulesoft failed to re-create ticket: [Still invalid]"},
       "Active Works", "Site Repairs", true},
      {"the second POST fails to send",
       {CaseApiPeer::Failed("Invalid Underlying Access Type"), JsonResponse(500, "down")}, 2,
       "Internal error",
       {"warn: Underlying access type unknown, fallback to default values",
        "error: Internal error. [down]",
        "error: Could not unmarshal ticket creation response. [Internal error]"},
       "Active Works", "Site Repairs", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own peer, without RequireLogin, and its own pool with empty OAuth
    // credentials, so its script cannot reach the fixture's peer.
    CaseApiPeer peer;
    ASSERT_TRUE(peer.Start());
    auto pool = plexo::CreateHttpServicePool(peer.URL(), "u", "p", 1, 10s,
                                             std::make_shared<plexo::OAuthAuthentication>("", ""),
                                             false);
    ASSERT_TRUE(pool);
    for (const PeerResponse& r : c.script) peer.Enqueue(r);
    // The log is cleared before each row, so loud() sees only the records of that row.
    log_.Clear();
    // No clock is passed here, and the entry time is nullopt, so the bodies are compared only on
    // their access type members.
    const FakeMulesoftService service(**pool, testing::ShippedSettings(), "unknown.invalid");
    auto id = service.Create(fullTicket(), std::nullopt);
    // Success is written as "" so that one comparison covers both outcomes.
    EXPECT_EQ(id ? "" : id.error().Text(), c.error);
    if (id) {
      EXPECT_EQ(id->Id, "C-1");
    }
    const auto cases = peer.Cases();
    ASSERT_EQ(cases.size(), c.posts);
    // Only the last POST is parsed, because it carries the corrected access types whenever a retry
    // happened.
    const Json last = Json::parse(cases.back().body);
    EXPECT_EQ(last["specificAccessType"], c.specific);
    EXPECT_EQ(last["underlyingAccessType"], c.underlying);
    EXPECT_EQ(last.contains("DetailedAccessType"), c.detailed);
    EXPECT_EQ(loud(), c.records);
  }
}

// Success is decided by the reply's body: a 404 or a 401 with a case body still yields the case
// id. A "Data" key in capitals fills the same member. A 500 or an unreadable body fails.
TEST_F(CaseApiTest, RepliesCountByTheirBodyNotTheirCode) {
  const std::string creation = "error: Could not unmarshal ticket creation response. ";
  struct Case {
    std::string name;
    std::vector<PeerResponse> script;
    std::string id, error;
    std::vector<std::string> records;
  } cases[] = {
      {"a 404 with a case body", {CaseApiPeer::Success("C-404", "N-4", 404)}, "C-404", "", {}},
      {"a 401 with a case body on every attempt",
       {CaseApiPeer::Success("C-401", "N-4", 401), CaseApiPeer::Success("C-401", "N-4", 401),
        CaseApiPeer::Success("C-401", "N-4", 401)},
       "C-401", "", {}},
      {"Data in capitals", {CaseApiPeer::Success("C-D", std::nullopt, 201, "Data")}, "C-D", "", {}},
      {"a 500", {JsonResponse(500, R"({"oops":"%s"})")}, "", "Internal error",
       {R"(error: Internal error. [{"oops":"%s"}])", creation + "[Internal error]"}},
      {"an empty body", {JsonResponse(200, "")}, "", kEmptyBody,
       {creation + "[" + kEmptyBody + "]"}},
      {"success without a case id", {JsonResponse(200, R"({"meta":{"status":"success"},"data":{}})")},
       "", "Ticket creation exception: [no case id in reply]",
       {"error: Mulesoft failed to create ticket: [no case id in reply]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's peer is reused across rows, so each row queues the replies it expects to be
    // consumed.
    for (const PeerResponse& r : c.script) peer_.Enqueue(r);
    log_.Clear();
    auto id = client().Create(fullTicket(), std::nullopt);
    // On success the case id is compared, and on failure the error text.
    EXPECT_EQ(id ? id->Id : id.error().Text(), id ? c.id : c.error);
    EXPECT_EQ(loud(), c.records);
  }
}

TEST_F(CaseApiTest, UnreadableRepliesFailWithTheReadersError) {
  peer_.Enqueue(JsonResponse(200, "<html>"));
  auto id = client().Create(fullTicket(), std::nullopt);
  ASSERT_FALSE(id);
  // rfind with position 0 is a prefix test: the error must begin with the reader's "json: ".
  EXPECT_EQ(id.error().Text().rfind("json: ", 0), 0u) << id.error().Text();
  peer_.Stop();  // no answer at all: the pool's 514 has an empty body
  EXPECT_FALSE(client().Create(fullTicket(), std::nullopt));
}

TEST_F(CaseApiTest, UpdateFamilySendsItsOwnMembers) {
  // The case number "N-1" is sent as caseNumber; "bare" has none, so its bodies leave the member
  // out.
  const TicketIdentifier id("C-1", "N-1");
  const TicketIdentifier bare("C-2", std::nullopt);
  const FakeMulesoftService service = client();
  Ticket updated = EmptyTicket(id);
  updated.State = TicketState::Closed;
  updated.Description = "Done";
  updated.KeyBoxNo = "K7";
  // OpenedOn and ClosedOn become entryTime and exitTime. ClosedOn is kEntry plus 1h, so exitTime
  // reads 11:15:30.250Z.
  updated.ExtraFields.insert_or_assign("OpenedOn", kEntry);
  updated.ExtraFields.insert_or_assign("ClosedOn", kEntry + 1h);
  // An extra field with no member in the case record is not sent.
  updated.ExtraFields.insert_or_assign("Customer", "not sent");

  struct Case {
    std::string name;
    std::function<base::Status()> call;
    std::string body;
  } cases[] = {
      {"open without a time", [&] { return service.Open(id, std::nullopt); },
       std::string(R"({"id":"C-1","caseNumber":"N-1","status":"Open",)") + kFixed + "}"},
      {"open at a time", [&] { return service.Open(id, kEntry); },
       std::string(R"({"id":"C-1","caseNumber":"N-1","status":"Open",)") + kFixed +
           R"(,"entryTime":"2024-03-01T10:15:30.250Z"})"},
      {"close without a time: now, whole seconds", [&] { return service.Close(bare, std::nullopt); },
       std::string(R"({"id":"C-2","status":"Closed",)") + kFixed +
           R"(,"exitTime":"2024-03-01T10:15:30.000Z"})"},
      {"key number", [&] { return service.SetKeyNumber(id, TicketState::Open, "K9"); },
       std::string(R"({"id":"C-1","caseNumber":"N-1","status":"Open",)") +
           R"("externalOrganization":"Quarnlocks","keyNumber":"K9","country":"South Africa",)"
           R"("caseOrigin":"Automated","sourceSystem":"Wemb_NOC_SiteAccess_KEN"})"},
      {"empty key number", [&] { return service.SetKeyNumber(id, TicketState::New, ""); },
       std::string(R"({"id":"C-1","caseNumber":"N-1","status":"New",)") + kFixed + "}"},
      {"history note", [&] { return service.CreateHistory(bare, "Lock opened", TicketState::Open); },
       std::string(R"({"id":"C-2","status":"Open",)") + kFixed +
           R"(,"internalComments":"Lock opened"})"},
      {"state alone", [&] { return service.UpdateTicketState(id, TicketState::Closed); },
       std::string(R"({"id":"C-1","caseNumber":"N-1","status":"Closed",)") + kFixed + "}"},
      {"whole update", [&] { return service.Update(updated); },
       R"({"id":"C-1","caseNumber":"N-1","status":"Closed","description":"Done",)"
       R"("externalOrganization":"Quarnlocks","keyNumber":"K7","country":"South Africa",)"
       R"("caseOrigin":"Automated","sourceSystem":"Wemb_NOC_SiteAccess_KEN",)"
       R"("entryTime":"2024-03-01T10:15:30.250Z","exitTime":"2024-03-01T11:15:30.250Z"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting before and after each call proves that each call sends exactly one request.
    const size_t before = peer_.Cases().size();
    const base::Status status = c.call();
    EXPECT_TRUE(status) << status.error().Text();
    const auto sent = peer_.Cases();
    ASSERT_EQ(sent.size(), before + 1);
    // Every operation in this family is sent as a PATCH; only creation uses POST.
    EXPECT_EQ(sent.back().method, "PATCH");
    EXPECT_EQ(sent.back().body, c.body);
  }
  // Only Close without a time warns. Its fallback time is the clock's kEntry plus 500ms, which is
  // 10:15:30.750, cut to whole seconds as 10:15:30.000. The identifier is written as "C-2-"
  // because the case number is empty.
  EXPECT_EQ(loud(), std::vector<std::string>{
                        "warn: Ticket did not have close time setting current time [C-2-] (ticket-service)"});
  EXPECT_EQ(log_.WithMessage("Open ticket [C-1-N-1]").at(0)["module"], "ticket-service");
  EXPECT_EQ(log_.WithMessage("Create history [Lock opened] for ticket [C-2-]").size(), 1u);
  EXPECT_EQ(log_.WithMessage("update ticket [C-1-N-1] state to Closed").size(), 1u);
  // Both SetKeyNumber rows log this message, including the one with an empty key number, which
  // sends no keyNumber.
  EXPECT_EQ(log_.WithMessage("Update ticket [C-1-N-1] key number").size(), 2u);
  EXPECT_EQ(log_.WithMessage("Update ticket C-1").size(), 5u);
}

// In each row a rejected reply becomes "<operation> exception: [message]" plus one error record,
// and an unreadable reply returns the reader's own error text.
TEST_F(CaseApiTest, UpdateFamilyFailures) {
  const TicketIdentifier id("C-1", "N-1");
  const FakeMulesoftService service = client();
  struct Case {
    std::string name;
    PeerResponse reply;
    std::function<base::Status()> call;
    std::string error, record;
  } cases[] = {
      {"update rejected", CaseApiPeer::Failed("Case closed"), [&] { return service.Open(id, kEntry); },
       "Update ticket exception: [Case closed]", "error: Mulesoft update ticket failed for [C-1]: [Case closed]"},
      {"update unreadable", JsonResponse(200, "x"), [&] { return service.Close(id, kEntry); },
       kBadBody, "error: Could not unmarshal ticket update response for [C-1]. [" + std::string(kBadBody) + "]"},
      {"history rejected", CaseApiPeer::Failed("No"), [&] { return service.CreateHistory(id, "n", TicketState::Open); },
       "History exception: [No]", "error: Mulesoft failed to create history: [No]"},
      {"history unreadable", JsonResponse(200, ""), [&] { return service.CreateHistory(id, "n", TicketState::Open); },
       kEmptyBody,
       "error: Could not unmarshal ticket history response for [C-1]. [" + std::string(kEmptyBody) + "]"},
      {"state rejected", CaseApiPeer::Failed("No"), [&] { return service.UpdateTicketState(id, TicketState::Open); },
       "Update ticket state exception: [No]", "error: Mulesoft update ticket state: [No]"},
      {"state unreadable", JsonResponse(200, ""), [&] { return service.UpdateTicketState(id, TicketState::Open); },
       kEmptyBody,
       "error: Could not unmarshal ticket state response for [C-1]. [" + std::string(kEmptyBody) + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly one reply is queued for each row, because each call sends one PATCH.
    peer_.Enqueue(c.reply);
    log_.Clear();
    const base::Status status = c.call();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), c.error);
    EXPECT_EQ(loud(), std::vector<std::string>{c.record});
  }
}

// Setting DebugPrintBody logs the PATCH body as one warning. The zone moves kEntry from 10:15 UTC
// to 12:15+02:00, with the milliseconds kept.
TEST_F(CaseApiTest, BodiesAreLoggedOnlyWhenAskedAndTimesFollowTheZone) {
  config::OrvikSettings settings = testing::ShippedSettings();
  settings.DebugPrintBody = true;
  settings.Timezone = "Africa/Johannesburg";
  ASSERT_TRUE(client(settings).Open(TicketIdentifier("C-1", "N-1"), kEntry));
  const std::string body = peer_.Cases().back().body;
  EXPECT_NE(body.find(R"("entryTime":"2024-03-01T12:15:30.250+02:00")"), std::string::npos) << body;
  EXPECT_EQ(loud(), std::vector<std::string>{"warn: Request body: " + body});
  ASSERT_TRUE(client(settings).Create(fullTicket(), kEntry));
  EXPECT_NE(peer_.Cases().back().body.find(R"("entryTime":"2024-03-01T12:15:30.250+02:00")"),
            std::string::npos);
  // Create also writes its time in the zone, but its body adds no record, so the count stays at
  // the one record from Open.
  EXPECT_EQ(loud().size(), 1u) << "creation bodies are not logged";
}

}  // namespace
}  // namespace quarn_ticketd::ticket
