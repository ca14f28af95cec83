#pragma once

// The daemon's client of the customer's case API behind the Mulesoft platform. Every
// operation sends one case record (mulesoft_case.h) to "/api/case" through the case API pool,
// which adds the Basic login with the client id and secret: POST creates a case, PATCH
// changes one. Each request carries "country", "caseOrigin", "sourceSystem" and
// "externalOrganization" from the settings.
//
// A reply is read as MulesoftResponse whatever its code, except a 500 (logged as
// "Internal error. [<body>]", the error is "Internal error"); one that does not read fails
// with the reader's error; a status "failed" fails with the operation's exception text;
// anything else is a success. The one retry of its own is Create's corrective second POST
// when the case API rejects an access type; the pool's attempts come below it.
//
// Records: debug ones with module "ticket-service"; error and warning ones without a module,
// except Close's warning. Outside texts (bodies, messages, names) are only ever format
// arguments.
//
// No mutable state: every operation may be called from any number of threads at once. The
// pool must outlive the client.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time_text.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "quarn-ticketd/common/config/orvik_settings.h"
#include "quarn-ticketd/ticket/mulesoft_case.h"
#include "quarn-ticketd/ticket/mulesoft_response.h"
#include "quarn-ticketd/ticket/ticket_service.h"

namespace quarn_ticketd::ticket {

// A reply code of 500.
inline const base::Error ErrorInternal("Internal error");

class FakeMulesoftService final : public ITicketService {
 public:
  using Clock = std::function<base::TimePoint()>;

  // `settings` is copied. `unknownEmailDomain` is the domain of placeholder addresses
  // (APP_UNKNOWN_EMAIL_DOMAIN). The time zone of `settings.Timezone` is resolved here, once
  // (resolveTimeZone: an unknown name logs once and means UTC). `clock` gives the present
  // time for Close without a close time; empty: the system clock.
  FakeMulesoftService(plexo::HttpServicePool& http, config::OrvikSettings settings,
                      std::string unknownEmailDomain, Clock clock = {});

  base::Status Close(const ITicketIdentifier& identifier,
                     std::optional<base::TimePoint> closeTime) const override;
  // The case of CaseFromTicket with the team and the entry time. A rejected underlying
  // access type is replaced by the settings' two access types, a rejected detailed access
  // type is left out, and the case is posted once more; any other rejection, a second one,
  // or a success without a case id fails the creation.
  base::Result<TicketIdentifier> Create(const Ticket& ticket,
                                        std::optional<base::TimePoint> entryTime) const override;
  base::Status CreateHistory(const ITicketIdentifier& identifier, std::string_view note,
                             TicketState state) const override;
  base::Status Open(const ITicketIdentifier& identifier,
                    std::optional<base::TimePoint> openTime) const override;
  base::Status SetKeyNumber(const ITicketIdentifier& identifier, TicketState state,
                            std::string_view keyNumber) const override;
  base::Status Update(const Ticket& ticket) const override;
  base::Status UpdateTicketState(const ITicketIdentifier& identifier,
                                 TicketState state) const override;

 private:
  enum class Method { kPost, kPatch };

  // Sets the four members that every request carries.
  void setFixedMembers(MulesoftCase& c) const;
  // The case with the four members every request carries, and the id and case number of
  // `identifier` (the case number left out when there is none).
  [[nodiscard]] MulesoftCase patchCase(const ITicketIdentifier& identifier,
                                       TicketState state) const;
  // Sends `body` and reads the reply (steps shared by all operations).
  [[nodiscard]] base::Result<MulesoftResponse> send(Method method, const std::string& body) const;
  // A text with the case id and the error of a reply that could not be read.
  using UnmarshalText = fmt::format_string<const std::string&, const base::Error&>;
  // One PATCH; a reply that cannot be read is logged with `unmarshal` and is the error.
  [[nodiscard]] base::Result<MulesoftResponse> patch(const std::string& caseId,
                                                     const std::string& body,
                                                     UnmarshalText unmarshal) const;
  // One POST of a creation; the reply, or the error already logged.
  [[nodiscard]] base::Result<MulesoftResponse> postCreation(const MulesoftCase& c) const;

  plexo::HttpServicePool& http;
  const config::OrvikSettings settings;
  const std::string unknownEmailDomain_;
  const base::Zone zone_;
  const Clock clock_;
};

}  // namespace quarn_ticketd::ticket
