#pragma once

// quarn-ticketd's settings, read once at start-up from a dotenv file and the process
// environment (base/settings.h gives the look-up and the text and duration rules,
// environment.h the integer and boolean ones). Every key but the two
// account passwords has a built-in default, so the daemon starts with neither file nor
// environment. No other key is read.
//
//   key                            field                          default
//   TICKETD_DATABASE_ENGINE        Database.DatabaseEngine        "mysql"
//   TICKETD_DATABASE_URL           Database.URI                   tuvo@tcp(127.0.0.1:3306)/quarn_ticketd
//   TICKET_URL                     TicketSystem.URL               "http://127.0.0.1:8082"
//   TICKET_MAX                     TicketSystem.Max               2
//   TICKET_USERNAME                TicketSystem.Username          "quarn_and"
//   TICKET_PASSWORD                TicketSystem.Password          none
//   TICKET_TIMEOUT                 TicketSystem.Timeout           15s
//   QUARNSERVICE_URL               Quarn.URL                      "http://127.0.0.1:8080"
//   QUARNSERVICE_USERNAME          Quarn.Username                 "quarn_and"
//   QUARNSERVICE_PASSWORD          Quarn.Password                 none
//   QUARNSERVICE_MAX               Quarn.Max                      2
//   QUARNSERVICE_TIMEOUT           Quarn.Timeout                  30s
//   APP_TICKET_MODE                App.TicketMode                 "history"
//   APP_DEBUG_LEVEL                App.DebugLevel                 ""
//   APP_DEBUG_FORMAT               App.DebugFormat                ""
//   APP_TICKET_CLIENT_ID           App.ClientId                   ""
//   APP_TICKET_SECRET              App.ClientSecret               ""
//   APP_LOG_WORKER_COUNT           App.LogWorkerCount             2
//   APP_QUARN_LOGIN_PROVIDER       App.QuarnLoginProvider         "form"
//   APP_UNKNOWN_EMAIL_DOMAIN       App.UnknownEmailDomain         "unknown.invalid"
//   ORVIK_COUNTRY                  Orvik.Country                  "South Africa"
//   ORVIK_ORIGIN                   Orvik.Origin                   "Automated"
//   ORVIK_SYSTEM                   Orvik.System                   "Wemb_NOC_SiteAccess_KEN"
//   ORVIK_CASE_TEAM                Orvik.CaseTeam                 "ZAF-Access"
//   ORVIK_USE_CUSTOMER_FIELD       Orvik.UseCustomerField         true
//   ORVIK_USE_REASON_FIELD         Orvik.UseReasonFieldField      true
//   ORVIK_SPECIFIC                 Orvik.SpecificAccessType       "Active Works"
//   ORVIK_UNDERLYING_ACCESS_TYPE   Orvik.UnderlyingAccessType     "Site Repairs"
//   ORVIK_TIMEZONE                 Orvik.Timezone                 "" (UTC)
//   ORVIK_DEBUG_PRINT_BODY         Orvik.DebugPrintBody           false
//   ORVIK_CUSTOMER_FIELD_TAG       Orvik.CustomerFieldTag         ""
//   ORVIK_CUSTOMER_FIELD_VALUE     Orvik.CustomerFieldValue       "Orvik South Africa QMT"
//   ORVIK_EXTERNAL_ORG             Orvik.ExternalOrganization     "Quarnlocks"
//   ORVIK_FIELD_CUSTOMER           Orvik.CustomerFieldName        "Customer"
//   ORVIK_FIELD_REASON             Orvik.ReasonFieldName          "Reason"
//   ORVIK_FIELD_SUBREASON          Orvik.SubReasonFieldName       "SubReason"
//   ORVIK_FIELD_SUBREASON_IGNORE   Orvik.IgnoreSubReasonFieldValue " " (one space)
//
// The connection string has no built-in password: the deployment sets the whole string.
// Config holds the two account passwords, the client secret and that connection string:
// never log it, whole or in parts.
//
// Config is a plain value; start-up hands copies of its parts to the components.

#include <string>
#include <string_view>

#include "base/database_config.h"
#include "plexo/http_service_pool/http_service_pool.h"
#include "quarn-ticketd/common/config/orvik_settings.h"

namespace quarn_ticketd::config {

// The domain of the placeholder e-mail addresses when the deployment sets none: a reserved
// top-level domain, so that nothing sent there reaches anyone.
inline constexpr std::string_view kDefaultUnknownEmailDomain = "unknown.invalid";

struct ApplicationSettings {
  // Workers of the event-log pass as configured; a value below 1 (0 for one that does not
  // parse) is raised to 1 by the pass.
  int LogWorkerCount = 0;
  std::string DebugLevel{};
  std::string DebugFormat{};
  std::string TicketMode{};
  std::string ClientId{};
  std::string ClientSecret{};
  std::string QuarnLoginProvider{};
  std::string UnknownEmailDomain{};

  bool operator==(const ApplicationSettings&) const = default;
};

struct Config {
  plexo::HttpSettings TicketSystem{};  // the case API pool
  plexo::HttpSettings Quarn{};         // the platform pool
  base::DatabaseConfig Database{};  // exactly "mysql" selects MySQL, anything else SQLite
  ApplicationSettings App{};
  OrvikSettings Orvik{};

  friend bool operator==(const Config& a, const Config& b);
};

// Reads the settings of the dotenv file `file` ("" reads none) and the environment. The
// connection string is completed by UpdateMySQLDSN only when the engine is exactly
// "mysql". Never fails: a bad value falls back as those two say.
[[nodiscard]] Config InitConfig(const std::string& file);

}  // namespace quarn_ticketd::config
