/*
 * Checks the mapping in both directions: the JSON written for a full and for a bare case, the
 * defaults that CreateFromSchedule fills in, exact tag matching, how the site is cut from the lock
 * text, contact cleanup, and which extra field or schedule fallback supplies the customer and
 * access types. It also checks the state and priority texts and how invalid UTF-8 is written.
 * Standard output is captured around CaseFromTicket, so the fallback lines are compared exactly.
 * The full schedule, keyholder, shipped settings and middle members of the expected JSON come from
 * the case fixtures.
 */
#include "quarn-ticketd/ticket/case_mapping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/json/write.h"
#include "quarn-ticketd/common/config/config.h"
#include "quarn-ticketd/ticket/case_fixtures_for_test.h"

namespace quarn_ticketd::ticket {
namespace {

using config::kDefaultUnknownEmailDomain;
using testing::FullKeyholder;
using testing::kFullCaseMembers;
using testing::FullSchedule;
using testing::ShippedSettings;

// The lock text "Site 1234 Hill Top", visible in the case title, is cut by lastSite into site
// number "1234" and site name "Hill Top". Members appear in the writer's order, not in the order
// CaseFromTicket sets them.
TEST(CaseMapping, NewCaseFromAFullScheduleIsWrittenInMemberOrder) {
  const quarn::Keyholder keyholder = FullKeyholder();
  const auto company = DetermineCompanyName(keyholder.Tags, "Orvik", "Orvik South Africa QMT");
  ASSERT_EQ(company, "Orvik South Africa QMT");
  const Ticket ticket = CreateFromSchedule(FullSchedule(), keyholder, "Ops Team", company,
                                           kDefaultUnknownEmailDomain);
  EXPECT_EQ(ticket.ExtraText("CompanyName"), "Orvik South Africa QMT");

  ::testing::internal::CaptureStdout();
  const MulesoftCase c = CaseFromTicket(ticket, ShippedSettings(), kDefaultUnknownEmailDomain);
  // No fallback line was printed, so with the shipped settings the full fixture supplies every
  // looked-up field directly.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // "country", "caseOrigin" and "sourceSystem" are written empty. CaseFromTicket leaves them to
  // the client, yet the writer always emits them.
  EXPECT_EQ(base::json::Write(c),
            R"({"siteName":"Hill Top","siteNumber":"1234",)"
            R"("caseTitle":"Access request to Site 1234 Hill Top","priority":"Normal",)"
            R"("status":"New","caseReason":"Site Access",)"
            R"("description":"Requesting access to site.",)"
            R"("companyName":"Orvik South Africa QMT",)" +
                std::string(kFullCaseMembers) +
                R"("country":"","caseOrigin":"","sourceSystem":"",)"
                R"("DetailedAccessType":"Generator"})");
}

// The default settings print no fallback line even though the ticket has no extra fields. Both
// lookups are therefore gated off, by empty names with the switches off.
TEST(CaseMapping, BareCaseShowsOnlyTheAlwaysWrittenMembers) {
  ::testing::internal::CaptureStdout();
  const MulesoftCase c = CaseFromTicket(EmptyTicket(TicketIdentifier()), config::OrvikSettings{},
                                        kDefaultUnknownEmailDomain);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(base::json::Write(c),
            R"({"caseTitle":"","priority":"Normal","status":"New","caseReason":"",)"
            R"("requesterName":" ","requesterContactNumber":"",)"
            R"("requesterEmail":"_@unknown.invalid","caseTechnician":" ",)"
            R"("caseTechnicianContactNumber":"","caseTechnicianEmail":"_@unknown.invalid",)"
            R"("keyNumber":"","techName":" ","tech1Cell1":"",)"
            R"("country":"","caseOrigin":"","sourceSystem":""})");
}

TEST(CaseMapping, ScheduleDefaultsForMissingValues) {
  quarn::Schedule schedule;
  schedule.LockRfId = 99001;
  quarn::Keyholder keyholder;
  keyholder.FirstName = "Mary Ann";
  keyholder.LastName = "van der Berg, Jr";
  // No description, no cell number, no e-mail, no schedule fields, no options and no company: each
  // default path of CreateFromSchedule is taken.
  const Ticket t = CreateFromSchedule(schedule, keyholder, std::nullopt, std::nullopt, "x.invalid");
  EXPECT_EQ(t.Subject, "Access request to 99001");
  EXPECT_EQ(t.LockDescription, "99001");
  EXPECT_EQ(t.Cellphone, "00000000000");
  EXPECT_EQ(t.Email, "maryann_vanderbergjr@x.invalid");
  EXPECT_EQ(t.Type, "Site Access");
  EXPECT_EQ(t.State, TicketState::New);
  EXPECT_TRUE(t.Id.empty());
  EXPECT_EQ(t.SecondaryId, std::nullopt);
  // Empty because none of the optional schedule values, options or company name were given.
  EXPECT_TRUE(t.ExtraFields.empty());
  EXPECT_EQ(t.Organization, std::nullopt);
}

// Matching is case-sensitive, and an empty tag list or tag name short-circuits to nullopt. A match
// returns the given name even when that name is empty.
TEST(CaseMapping, CompanyNameNeedsTheExactTag) {
  const std::vector<quarn::QuarnTag> tags = {{.Name = "Orvik"}};
  EXPECT_EQ(DetermineCompanyName(tags, "orvik", "Co"), std::nullopt);
  EXPECT_EQ(DetermineCompanyName(tags, "", "Co"), std::nullopt);
  EXPECT_EQ(DetermineCompanyName({}, "Orvik", "Co"), std::nullopt);
  EXPECT_EQ(DetermineCompanyName(tags, "Orvik", ""), "");
}

TEST(CaseMapping, SiteIsTheLastNumberAndTheRestOfItsLine) {
  // Each row feeds only the lock description through CaseFromTicket. "99\nHill Top\nmore" shows
  // the blanks crossing a line break, and "12 a 34 b" shows that digits inside a taken name do not
  // form a later match.
  struct Case {
    std::string description;
    std::optional<std::string> number, name;
  } cases[] = {
      {"Tower 1234 Hill Top", "1234", "Hill Top"},
      {"12 North Ridge\n34 South", "34", "South"},
      {"No digits here", std::nullopt, std::nullopt},
      {"5678", "5678", ""},
      {"99\nHill Top\nmore", "99", "Hill Top"},
      {"12 a 34 b", "12", "a 34 b"},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Ticket t;
    t.LockDescription = c.description;
    const MulesoftCase m = CaseFromTicket(t, config::OrvikSettings{}, kDefaultUnknownEmailDomain);
    EXPECT_EQ(m.SiteNumber, c.number);
    EXPECT_EQ(m.SiteName, c.name);
  }
}

// The number and the name are the same for every row; only the address varies, covering accepted,
// refused and empty ones.
TEST(CaseMapping, ContactNumberAndAddress) {
  struct Case {
    std::string email, want;
  } cases[] = {
      {"mary@example.com", "mary@example.com"},
      {"Mary <mary@example.com>", "Mary <mary@example.com>"},
      {"mary@example", "maryann_vanderbergjr@unknown.invalid"},
      {"a@example.com, b@example.com", "maryann_vanderbergjr@unknown.invalid"},
      {"", "maryann_vanderbergjr@unknown.invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    Ticket t;
    t.FirstName = "Mary Ann";
    t.LastName = "van der Berg, Jr";
    t.Cellphone = "+27 (0)82-555 0101";
    t.Email = c.email;
    const MulesoftCase m = CaseFromTicket(t, config::OrvikSettings{}, kDefaultUnknownEmailDomain);
    EXPECT_EQ(m.RequesterEmail, c.want);
    EXPECT_EQ(m.CaseTechnicianEmail, c.want);
    // SanatizeCell keeps only the digits of "+27 (0)82-555 0101".
    EXPECT_EQ(m.Tech1Cell1, "270825550101");
    EXPECT_EQ(m.TechName, "Mary Ann van der Berg, Jr");
  }
}

// Each row starts from the shipped settings, optionally changed, and a ticket holding only the
// given extra fields. It checks the four resulting members and the exact fallback text printed,
// one line per lookup that fell back.
TEST(CaseMapping, CustomerAndAccessTypesFromTheExtraFields) {
  using Extra = std::map<std::string, ExtraValue, std::less<>>;
  using Settings = std::function<void(config::OrvikSettings&)>;
  // Leaves the shipped settings unchanged.
  const Settings shipped = [](config::OrvikSettings&) {};
  struct Case {
    std::string name;
    Settings settings;
    Extra extra;
    std::optional<std::string> customer, specific, underlying, detailed;
    // The exact text expected on standard output, empty when no lookup fell back.
    std::string stdoutText;
  } cases[] = {
      {"fields present", shipped,
       {{"Customer", "Vodacom"}, {"Reason", "Repairs"}, {"SubReason", "Generator"}},
       "Vodacom", "Active Works", "Repairs", "Generator", ""},
      {"customer present but empty", shipped,
       {{"Customer", ""}, {"SchedFieldA", "A"}, {"Reason", "Repairs"}},
       "", "Active Works", "Repairs", std::nullopt, ""},
      {"fallbacks to the schedule fields", shipped,
       {{"SchedFieldA", "Acme"}, {"SchedFieldB", "Cabling"}},
       "Acme", "Active Works", "Cabling", std::nullopt,
       "Falling back to `SchedFieldA`\nFalling back to `SchedFieldB`\n"},
      {"fallbacks find nothing", shipped, {}, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, "Falling back to `SchedFieldA`\nFalling back to `SchedFieldB`\n"},
      {"empty reason sends no access type and does not fall back", shipped,
       {{"Customer", "V"}, {"Reason", ""}, {"SchedFieldB", "Cabling"}},
       "V", std::nullopt, std::nullopt, std::nullopt, ""},
      {"sub-reason of one space is ignored", shipped,
       {{"Customer", "V"}, {"Reason", "R"}, {"SubReason", " "}},
       "V", "Active Works", "R", std::nullopt, ""},
      {"a time under a text field counts as absent", shipped,
       {{"Customer", base::TimePoint{}}, {"SchedFieldA", "Acme"}, {"Reason", "R"}},
       "Acme", "Active Works", "R", std::nullopt, "Falling back to `SchedFieldA`\n"},
      {"switched off entirely",
       [](config::OrvikSettings& s) {
         // With both switches off and every name empty, nothing is read, not even SubReason, and
         // nothing is printed.
         s.UseCustomerField = s.UseReasonFieldField = false;
         s.CustomerFieldName = s.ReasonFieldName = s.SubReasonFieldName = "";
       },
       {{"SchedFieldA", "Acme"}, {"SchedFieldB", "Cabling"}, {"SubReason", "G"}},
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
      {"a field name alone switches it on",
       [](config::OrvikSettings& s) { s.UseCustomerField = s.UseReasonFieldField = false; },
       {{"Customer", "V"}, {"Reason", "R"}}, "V", "Active Works", "R", std::nullopt, ""},
      {"the switch alone with no field name falls back",
       [](config::OrvikSettings& s) { s.CustomerFieldName = s.ReasonFieldName = ""; },
       {{"SchedFieldA", "Acme"}, {"SchedFieldB", "Cabling"}},
       "Acme", "Active Works", "Cabling", std::nullopt,
       "Falling back to `SchedFieldA`\nFalling back to `SchedFieldB`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row, so one row's changes never reach the next.
    config::OrvikSettings settings = ShippedSettings();
    c.settings(settings);
    Ticket t;
    t.ExtraFields = c.extra;
    ::testing::internal::CaptureStdout();
    const MulesoftCase m = CaseFromTicket(t, settings, kDefaultUnknownEmailDomain);
    // Compared before the members, so a missing or extra fallback line is reported even when the
    // chosen values are right.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.stdoutText);
    EXPECT_EQ(m.CustomerName, c.customer);
    EXPECT_EQ(m.SpecificAccessType, c.specific);
    EXPECT_EQ(m.UnderlyingAccessType, c.underlying);
    EXPECT_EQ(m.DetailedAccessType, c.detailed);
  }
}

// EmptyTicket keeps both identifiers and sets nothing else. CaseFromTicket copies only the id and
// leaves the case number unset.
TEST(CaseMapping, IdentifiersAndTexts) {
  const TicketIdentifier id("C-1", "N-1");
  const Ticket t = EmptyTicket(id);
  EXPECT_EQ(t.Primary(), "C-1");
  EXPECT_EQ(t.Secondary(), "N-1");
  EXPECT_EQ(t.State, TicketState::New);
  EXPECT_TRUE(t.ExtraFields.empty());
  const MulesoftCase m = CaseFromTicket(t, config::OrvikSettings{}, kDefaultUnknownEmailDomain);
  EXPECT_EQ(m.Id, "C-1");
  EXPECT_EQ(m.CaseNumber, std::nullopt);  // the client adds it

  EXPECT_EQ(TicketStateText(TicketState::Open), "Open");
  EXPECT_EQ(TicketStateText(TicketState::Closed), "Closed");
  // Values outside the enum fall back to "New" for a state and to "None" for a priority.
  EXPECT_EQ(TicketStateText(static_cast<TicketState>(7)), "New");
  EXPECT_EQ(TicketPriorityText(TicketPriority::Critical), "Critical");
  EXPECT_EQ(TicketPriorityText(static_cast<TicketPriority>(4)), "None");
}

// The JSON writer replaces the invalid byte with U+FFFD (EF BF BD) instead of failing. The
// truncated sequence in the first name is written out but not checked here.
TEST(CaseMapping, InvalidUtf8IsWrittenWithReplacementCharacters) {
  Ticket t;
  t.Subject = "Access request to \xff site";
  t.FirstName = "M\xc3";
  const MulesoftCase m = CaseFromTicket(t, config::OrvikSettings{}, kDefaultUnknownEmailDomain);
  const std::string body = base::json::Write(m);
  EXPECT_NE(body.find("Access request to \xef\xbf\xbd site"), std::string::npos);
}

}  // namespace
}  // namespace quarn_ticketd::ticket
