/*
 * Turns a platform schedule and its keyholder into a Ticket, and a Ticket into the case API's
 * record. CreateFromSchedule fills fixed texts and defaults and copies the schedule's fields into
 * the ticket's ExtraFields under fixed keys. CaseFromTicket reads those keys back for the
 * customer, access types and company, trying the settings' field names first and the schedule keys
 * second. DetermineCompanyName gives the company value that CreateFromSchedule stores. EmptyTicket
 * builds the id-only ticket that partial updates start from. The constant key names are what tie
 * the two directions together.
 */
#include "quarn-ticketd/ticket/case_mapping.h"

#include <cstdio>

#include <fmt/format.h>

#include "quarn-ticketd/utils/contact.h"
#include "quarn-ticketd/utils/email_address.h"

namespace quarn_ticketd::ticket {
namespace {

// These keys are written by CreateFromSchedule and read back by CaseFromTicket. The first two are
// also the text of the fallback line on standard output, so renaming one changes what callers and
// tests see printed.
constexpr std::string_view kSchedFieldA = "SchedFieldA";
constexpr std::string_view kSchedFieldB = "SchedFieldB";
constexpr std::string_view kCompanyName = "CompanyName";

// A plain ASCII range test that does not depend on the locale and accepts any char value,
// including negative ones.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The blanks of a regular expression's \s: tab, line feed, form feed, carriage return, space.
bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// One match of lastSite: the run of digits and the text that follows it.
struct Site {
  std::string number;
  std::string name;
};

// The last of the non-overlapping matches of (\d+)\s*(.*) over `text`: the digits, then
// the rest of the line after the blanks; the blanks may run over a line break.
std::optional<Site> lastSite(std::string_view text) {
  // Stays nullopt until a digit is found, so a text with no digits (or an empty one) sets no site.
  std::optional<Site> last;
  size_t i = 0;
  while (i < text.size()) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    // The digits are taken greedily to the end of the run, so "1234" is one number, not four.
    size_t digitsEnd = i;
    while (digitsEnd < text.size() && isDigit(text[digitsEnd])) ++digitsEnd;
    size_t rest = digitsEnd;
    while (rest < text.size() && isSpace(text[rest])) ++rest;
    // The search starts from `rest`, not from the digits. When the blanks crossed a line break,
    // the name comes from the next line: "99\nHill Top\nmore" gives "99" and "Hill Top".
    size_t lineEnd = text.find('\n', rest);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    last = Site{std::string(text.substr(i, digitsEnd - i)),
                std::string(text.substr(rest, lineEnd - rest))};
    // Scanning resumes at the line end, so digits inside a captured name never start a new match.
    // "12 a 34 b" gives "12" and "a 34 b". In "12 North Ridge\n34 South", the second line is
    // matched afterwards and wins as the last match.
    i = lineEnd;
  }
  return last;
}

// One write, so that lines of concurrent callers never mix.
void printFallback(std::string_view field) {
  // The whole line is formatted first and then written with a single fwrite. The flush makes it
  // appear at once, in the order of the lookups.
  const std::string line = fmt::format("Falling back to `{}`\n", field);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Skipped only when the field name is empty and the switch is off; either one alone enables the
// lookup. A value found under the configured name is used even if it is empty. Only an absent
// value or a time falls back to SchedFieldA, printing one line first.
void applyCustomer(const Ticket& ticket, const config::OrvikSettings& settings,
                   MulesoftCase& out) {
  if (settings.CustomerFieldName.empty() && !settings.UseCustomerField) return;
  if (auto customer = ticket.ExtraText(settings.CustomerFieldName)) {
    out.CustomerName = std::move(customer);
    return;
  }
  printFallback(kSchedFieldA);
  if (auto customer = ticket.ExtraText(kSchedFieldA)) out.CustomerName = std::move(customer);
}

void applyReason(const Ticket& ticket, const config::OrvikSettings& settings,
                 MulesoftCase& out) {
  // The same gate as the customer's, driven by the reason's switch.
  if (settings.ReasonFieldName.empty() && !settings.UseReasonFieldField) return;
  std::optional<std::string> reason = ticket.ExtraText(settings.ReasonFieldName);
  // An empty reason counts as present, so it does not fall back to SchedFieldB.
  if (!reason) {
    printFallback(kSchedFieldB);
    reason = ticket.ExtraText(kSchedFieldB);
  }
  // The two access types are set only together, and only for a non-empty reason. An empty reason
  // from either source leaves both unset.
  if (reason && !reason->empty()) {
    out.SpecificAccessType = settings.SpecificAccessType;
    out.UnderlyingAccessType = std::move(reason);
  }
}

void applySubReason(const Ticket& ticket, const config::OrvikSettings& settings,
                    MulesoftCase& out) {
  // There is no switch and no fallback here: an empty name turns the sub-reason off. A value equal
  // to IgnoreSubReasonFieldValue is dropped, like an empty one.
  if (settings.SubReasonFieldName.empty()) return;
  auto subReason = ticket.ExtraText(settings.SubReasonFieldName);
  if (subReason && !subReason->empty() && *subReason != settings.IgnoreSubReasonFieldValue) {
    out.DetailedAccessType = std::move(subReason);
  }
}

}  // namespace

Ticket CreateFromSchedule(const quarn::Schedule& schedule, const quarn::Keyholder& keyholder,
                          const std::optional<std::string>& organization,
                          const std::optional<std::string>& companyName,
                          std::string_view unknownEmailDomain) {
  // With no description, a LockRfId of 99001 gives the lock text "99001" and the subject "Access
  // request to 99001".
  const std::string lockText = schedule.LockDescription
                                   ? *schedule.LockDescription
                                   : fmt::format("{}", schedule.LockRfId);
  Ticket t;
  t.Subject = fmt::format("Access request to {}", lockText);
  t.Description = "Requesting access to site.";
  t.State = TicketState::New;
  t.Priority = TicketPriority::Normal;
  t.Type = "Site Access";
  t.FirstName = keyholder.FirstName;
  t.LastName = keyholder.LastName;
  t.Email = keyholder.Email.empty()
                ? utils::UnknownEmail(keyholder.FirstName, keyholder.LastName, unknownEmailDomain)
                : keyholder.Email;
  t.Cellphone = keyholder.CellNo.empty() ? "00000000000" : keyholder.CellNo;
  t.LockDescription = lockText;
  t.Organization = organization;

  // The order of these insert_or_assign calls sets precedence. An option whose group is
  // "SchedFieldA" replaces the schedule's value, and the company name, written last, replaces an
  // option group of that name.
  if (schedule.SchedFieldA) t.ExtraFields.insert_or_assign(std::string(kSchedFieldA), *schedule.SchedFieldA);
  if (schedule.SchedFieldB) t.ExtraFields.insert_or_assign(std::string(kSchedFieldB), *schedule.SchedFieldB);
  for (const quarn::ScheduleOption& option : schedule.TransactionOptions) {
    t.ExtraFields.insert_or_assign(option.Group, option.Value);
  }
  if (companyName) t.ExtraFields.insert_or_assign(std::string(kCompanyName), *companyName);
  return t;
}

std::optional<std::string> DetermineCompanyName(const std::vector<quarn::QuarnTag>& tags,
                                                std::string_view tagName,
                                                const std::string& companyName) {
  if (tags.empty() || tagName.empty()) return std::nullopt;
  for (const quarn::QuarnTag& tag : tags) {
    // An exact, case-sensitive comparison that returns on the first match. An empty `companyName`
    // is still returned as "".
    if (tag.Name == tagName) return companyName;
  }
  return std::nullopt;
}

Ticket EmptyTicket(const ITicketIdentifier& identifier) {
  Ticket t;
  // Only the two identifiers are set. Callers then set the state and whichever single member they
  // mean to patch.
  t.Id = identifier.Primary();
  t.SecondaryId = identifier.Secondary();
  return t;
}

MulesoftCase CaseFromTicket(const Ticket& ticket, const config::OrvikSettings& settings,
                            std::string_view unknownEmailDomain) {
  MulesoftCase c;
  c.Status = std::string(TicketStateText(ticket.State));
  c.Priority = std::string(TicketPriorityText(ticket.Priority));
  c.CaseTitle = ticket.Subject;
  c.Id = ticket.Id;
  // An empty description leaves the optional unset, so the member is left out of the written
  // record.
  if (!ticket.Description.empty()) c.Description = ticket.Description;

  // The space is always there, so a ticket without names gives " ".
  const std::string name = ticket.FirstName + " " + ticket.LastName;
  const std::string number = utils::SanatizeCell(ticket.Cellphone);
  const std::string email =
      utils::ValidEmail(ticket.Email)
          ? ticket.Email
          : utils::UnknownEmail(ticket.FirstName, ticket.LastName, unknownEmailDomain);
  // The requester, the technician and the tech members all carry the same name, number and
  // address.
  c.RequesterName = c.CaseTechnician = c.TechName = name;
  c.RequesterContactNumber = c.CaseTechnicianContactNumber = c.Tech1Cell1 = number;
  c.RequesterEmail = c.CaseTechnicianEmail = email;

  c.KeyNumber = ticket.KeyBoxNo;
  c.Organization = ticket.Organization;

  if (auto site = lastSite(ticket.LockDescription)) {
    c.SiteNumber = std::move(site->number);
    c.SiteName = std::move(site->name);
  }

  c.CaseReason = ticket.Type;
  // Customer, reason, then sub-reason: each may print its fallback line, in this order.
  applyCustomer(ticket, settings, c);
  applyReason(ticket, settings, c);
  applySubReason(ticket, settings, c);

  // A company stored as an empty string, or as a time, is not sent.
  if (auto company = ticket.ExtraText(kCompanyName); company && !company->empty()) {
    c.CompanyName = std::move(company);
  }
  return c;
}

}  // namespace quarn_ticketd::ticket
