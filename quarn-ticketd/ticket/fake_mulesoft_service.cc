/*
 * Client of the case API: it builds case records, sends each with one POST or PATCH to a single
 * path through the HTTP pool, and reads the reply. Create maps the ticket with CaseFromTicket,
 * adds the fixed members and team, posts, and may post once more after correcting a rejected
 * access type. Open, Close and SetKeyNumber build an EmptyTicket and go through Update.
 * CreateHistory and UpdateTicketState patch a bare record directly. Every request goes through
 * send, while patch and postCreation add the logging of unreadable replies. All members are const
 * and the time zone is resolved once, in the constructor.
 */
#include "quarn-ticketd/ticket/fake_mulesoft_service.h"

#include <chrono>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/log.h"
#include "quarn-ticketd/ticket/case_mapping.h"
#include "quarn-ticketd/ticket/time_string.h"

namespace quarn_ticketd::ticket {
namespace {

// The single path for every request; only the HTTP method tells creation from change.
constexpr std::string_view kCasePath = "/api/case";
constexpr std::string_view kNoCaseId = "no case id in reply";

// A function-local static, initialised once on first use, even when the first calls are
// concurrent.
const base::log::Logger& traces() {
  static const base::log::Logger logger = base::log::Module("ticket-service");
  return logger;
}

// Errors and warnings of this client carry no module.
base::log::Logger records() { return base::log::Logger(); }

// Lowers ASCII letters only, which is enough for the fixed English phrases searched in rejection
// messages.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Only the exact status "failed" is a rejection; any other status, including an empty one, counts
// as success.
bool rejected(const MulesoftResponse& reply) { return reply.Meta.Status == "failed"; }

// Gives an empty text when there is no case number, for the "[id-number]" log lines.
std::string caseNumberText(const ITicketIdentifier& identifier) {
  return identifier.Secondary().value_or("");
}

}  // namespace

FakeMulesoftService::FakeMulesoftService(plexo::HttpServicePool& http,
                                         config::OrvikSettings settings,
                                         std::string unknownEmailDomain, Clock clock)
    : http(http),
      settings(std::move(settings)),
      unknownEmailDomain_(std::move(unknownEmailDomain)),
      zone_(resolveTimeZone(this->settings.Timezone)),
      clock_(clock ? std::move(clock) : Clock([] {
        // The default clock is the system clock, cast to the precision of base::TimePoint.
        return std::chrono::time_point_cast<base::TimePoint::duration>(
            std::chrono::system_clock::now());
      })) {}

base::Result<MulesoftResponse> FakeMulesoftService::send(Method method,
                                                         const std::string& body) const {
  const plexo::Reply reply = method == Method::kPost ? http.Post(kCasePath, body)
                                                     : http.Patch(kCasePath, body);
  // Only a 500 is handled apart. Any other code, 4xx included, is read as MulesoftResponse, so the
  // rejection has to show up in the reply's status.
  if (reply->Code() == 500) {
    records().Error("Internal error. [{}]", reply->Body());
    return base::Fail(ErrorInternal);
  }
  // A body that cannot be read is returned as the reader's error, and the caller logs it.
  return base::json::Read<MulesoftResponse>(reply->Body());
}

base::Result<MulesoftResponse> FakeMulesoftService::patch(const std::string& caseId,
                                                          const std::string& body,
                                                          UnmarshalText unmarshal) const {
  auto reply = send(Method::kPatch, body);
  if (!reply) {
    const base::Error& error = reply.error();
    // Logs with the operation's own text, then hands the same error back unchanged.
    records().Error(unmarshal, caseId, error);
  }
  return reply;
}

void FakeMulesoftService::setFixedMembers(MulesoftCase& c) const {
  c.Country = settings.Country;
  c.CaseOrigin = settings.Origin;
  c.SourceSystem = settings.System;
  c.ExternalOrganization = settings.ExternalOrganization;
}

MulesoftCase FakeMulesoftService::patchCase(const ITicketIdentifier& identifier,
                                            TicketState state) const {
  MulesoftCase c;
  c.Id = identifier.Primary();
  // Secondary may be nullopt, and then the case number is left out of the record.
  c.CaseNumber = identifier.Secondary();
  c.Status = std::string(TicketStateText(state));
  setFixedMembers(c);
  return c;
}

base::Result<MulesoftResponse> FakeMulesoftService::postCreation(const MulesoftCase& c) const {
  auto reply = send(Method::kPost, base::json::Write(c));
  if (!reply) records().Error("Could not unmarshal ticket creation response. [{}]", reply.error());
  return reply;
}

base::Result<TicketIdentifier> FakeMulesoftService::Create(
    const Ticket& ticket, std::optional<base::TimePoint> entryTime) const {
  MulesoftCase c = CaseFromTicket(ticket, settings, unknownEmailDomain_);
  setFixedMembers(c);
  c.CaseTeam = settings.CaseTeam;
  // The entry time is written in the zone resolved at construction; without one, the member is
  // left out.
  if (entryTime) c.EntryTime = getTimeString(*entryTime, zone_);

  auto reply = postCreation(c);
  if (!reply) return base::Fail(reply.error());
  if (rejected(*reply)) {
    // Lowered so that the phrases match whatever capitalisation the case API uses.
    const std::string message = lower(reply->Error.Message);
    // The underlying type is checked first, so a message naming both access types replaces the
    // underlying pair and keeps the detailed type.
    if (contains(message, "underlying access type")) {
      records().Warn("Underlying access type unknown, fallback to default values");
      // The specific type is replaced as well, so the two access types always go out as a pair
      // from the settings.
      c.SpecificAccessType = settings.SpecificAccessType;
      c.UnderlyingAccessType = settings.UnderlyingAccessType;
    } else if (contains(message, "detailed access type") ||
               contains(message, "detailed_access_type")) {
      records().Warn("Detailed Access Type [{}] unknown, removing it from ticket",
                     c.DetailedAccessType.value_or(""));
      // Resetting leaves the member out of the second post entirely, rather than sending it empty.
      c.DetailedAccessType.reset();
    } else {
      records().Error("Mulesoft failed to create ticket: [{}]", reply->Error.Message);
      return base::Fail(base::Errorf("Ticket creation exception: [{}]", reply->Error.Message));
    }
    // The corrected case is posted exactly once more. A second rejection fails, even when it names
    // the other access type.
    reply = postCreation(c);
    if (!reply) return base::Fail(reply.error());
    if (rejected(*reply)) {
      records().Error("Mulesoft failed to re-create ticket: [{}]", reply->Error.Message);
      return base::Fail(base::Errorf("Ticket creation exception: [{}]", reply->Error.Message));
    }
  }
  // Without an id the handlers would create the case again on every pass.
  if (reply->Data.Id.empty()) {
    records().Error("Mulesoft failed to create ticket: [{}]", kNoCaseId);
    return base::Fail(base::Errorf("Ticket creation exception: [{}]", kNoCaseId));
  }
  // The case number may be empty; the identifier keeps whatever the reply held.
  return TicketIdentifier(reply->Data.Id, reply->Data.CaseNumber);
}

base::Status FakeMulesoftService::Update(const Ticket& ticket) const {
  traces().Debug("Update ticket {}", ticket.Id);
  // The ticket itself serves as the identifier, so its id and secondary id become the case id and
  // case number.
  MulesoftCase c = patchCase(ticket, ticket.State);
  // These times are the ones stored by Open and Close under kOpenedOn and kClosedOn; a missing one
  // leaves that member out.
  if (auto opened = ticket.ExtraTime(kOpenedOn)) c.EntryTime = getTimeString(*opened, zone_);
  if (auto closed = ticket.ExtraTime(kClosedOn)) c.ExitTime = getTimeString(*closed, zone_);
  if (!ticket.Description.empty()) c.Description = ticket.Description;
  // An empty key number is not sent, so SetKeyNumber with an empty text patches only the state.
  if (!ticket.KeyBoxNo.empty()) c.KeyNumber = ticket.KeyBoxNo;
  const std::string body = base::json::Write(c);
  // Logged at warning level, so the body shows even when debug records are filtered.
  if (settings.DebugPrintBody) records().Warn("Request body: {}", body);

  auto reply =
      patch(ticket.Id, body, "Could not unmarshal ticket update response for [{}]. [{}]");
  if (!reply) return base::Fail(reply.error());
  if (rejected(*reply)) {
    records().Error("Mulesoft update ticket failed for [{}]: [{}]", ticket.Id,
                    reply->Error.Message);
    return base::Fail(base::Errorf("Update ticket exception: [{}]", reply->Error.Message));
  }
  return base::Ok();
}

base::Status FakeMulesoftService::Open(const ITicketIdentifier& identifier,
                                       std::optional<base::TimePoint> openTime) const {
  traces().Debug("Open ticket [{}-{}]", identifier.Primary(), caseNumberText(identifier));
  Ticket t = EmptyTicket(identifier);
  t.State = TicketState::Open;
  // Without an open time, the patch carries only the state and the fixed members.
  if (openTime) t.ExtraFields.insert_or_assign(std::string(kOpenedOn), *openTime);
  return Update(t);
}

base::Status FakeMulesoftService::Close(const ITicketIdentifier& identifier,
                                        std::optional<base::TimePoint> closeTime) const {
  traces().Debug("Close ticket [{}-{}]", identifier.Primary(), caseNumberText(identifier));
  Ticket t = EmptyTicket(identifier);
  t.State = TicketState::Closed;
  if (!closeTime) {
    traces().Warn("Ticket did not have close time setting current time [{}-{}]",
                  identifier.Primary(), caseNumberText(identifier));
    // The present time is cut down to whole seconds before it is formatted.
    closeTime = std::chrono::floor<std::chrono::seconds>(clock_());
  }
  // Always set: either the given close time or the one just taken from the clock.
  t.ExtraFields.insert_or_assign(std::string(kClosedOn), *closeTime);
  return Update(t);
}

base::Status FakeMulesoftService::SetKeyNumber(const ITicketIdentifier& identifier,
                                               TicketState state,
                                               std::string_view keyNumber) const {
  traces().Debug("Update ticket [{}-{}] key number", identifier.Primary(),
                 caseNumberText(identifier));
  Ticket t = EmptyTicket(identifier);
  t.State = state;
  t.KeyBoxNo = std::string(keyNumber);
  return Update(t);
}

// Bypasses Update: only the state, the note and the fixed members are sent, never a description,
// times or key number.
base::Status FakeMulesoftService::CreateHistory(const ITicketIdentifier& identifier,
                                                std::string_view note,
                                                TicketState state) const {
  traces().Debug("Create history [{}] for ticket [{}-{}]", note, identifier.Primary(),
                 caseNumberText(identifier));
  MulesoftCase c = patchCase(identifier, state);
  c.InternalComments = std::string(note);
  auto reply = patch(identifier.Primary(), base::json::Write(c),
                     "Could not unmarshal ticket history response for [{}]. [{}]");
  if (!reply) return base::Fail(reply.error());
  if (rejected(*reply)) {
    records().Error("Mulesoft failed to create history: [{}]", reply->Error.Message);
    return base::Fail(base::Errorf("History exception: [{}]", reply->Error.Message));
  }
  return base::Ok();
}

base::Status FakeMulesoftService::UpdateTicketState(const ITicketIdentifier& identifier,
                                                    TicketState state) const {
  traces().Debug("update ticket [{}-{}] state to {}", identifier.Primary(),
                 caseNumberText(identifier), TicketStateText(state));
  // The smallest patch: status, identifiers and the four fixed members.
  auto reply = patch(identifier.Primary(), base::json::Write(patchCase(identifier, state)),
                     "Could not unmarshal ticket state response for [{}]. [{}]");
  if (!reply) return base::Fail(reply.error());
  if (rejected(*reply)) {
    records().Error("Mulesoft update ticket state: [{}]", reply->Error.Message);
    return base::Fail(base::Errorf("Update ticket state exception: [{}]", reply->Error.Message));
  }
  return base::Ok();
}

}  // namespace quarn_ticketd::ticket
