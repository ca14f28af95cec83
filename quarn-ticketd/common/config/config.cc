#include "quarn-ticketd/common/config/config.h"

#include <limits>
#include <tuple>

#include "base/settings.h"
#include "quarn-ticketd/common/config/environment.h"
#include "quarn-ticketd/common/config/mysql_dsn.h"

namespace quarn_ticketd::config {
namespace {

// An integer setting held as int: a value beyond int reads 0, as an overflow does.
int intSetting(const base::Settings& env, std::string_view key, int def) {
  const int64_t value = GetEnvironmentInt(env, key, def);
  return std::in_range<int>(value) ? static_cast<int>(value) : 0;
}

plexo::HttpSettings readPool(const base::Settings& env, std::string_view prefix,
                             std::string_view url, int max, base::Duration timeout) {
  const auto key = [prefix](std::string_view name) { return std::string(prefix) + std::string(name); };
  plexo::HttpSettings s;
  s.URL = env.GetEnvironment(key("URL"), url);
  s.Username = env.GetEnvironment(key("USERNAME"), "quarn_and");
  s.Password = env.GetEnvironment(key("PASSWORD"), "");
  s.Max = intSetting(env, key("MAX"), max);
  s.Timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      env.GetEnvironmentDuration(key("TIMEOUT"), timeout));
  return s;
}

auto httpFields(const plexo::HttpSettings& s) {
  return std::tie(s.URL, s.Username, s.Password, s.Max, s.Timeout);
}

base::DatabaseConfig readDatabase(const base::Settings& env) {
  base::DatabaseConfig d;
  d.DatabaseEngine = env.GetEnvironment("TICKETD_DATABASE_ENGINE", "mysql");
  d.URI = env.GetEnvironment("TICKETD_DATABASE_URL", "tuvo@tcp(127.0.0.1:3306)/quarn_ticketd");
  if (d.DatabaseEngine == "mysql") d.URI = UpdateMySQLDSN(d.URI);
  return d;
}

ApplicationSettings readApp(const base::Settings& env) {
  ApplicationSettings a;
  a.LogWorkerCount = intSetting(env, "APP_LOG_WORKER_COUNT", 2);
  a.DebugLevel = env.GetEnvironment("APP_DEBUG_LEVEL", "");
  a.DebugFormat = env.GetEnvironment("APP_DEBUG_FORMAT", "");
  a.TicketMode = env.GetEnvironment("APP_TICKET_MODE", "history");
  a.ClientId = env.GetEnvironment("APP_TICKET_CLIENT_ID", "");
  a.ClientSecret = env.GetEnvironment("APP_TICKET_SECRET", "");
  a.QuarnLoginProvider = env.GetEnvironment("APP_QUARN_LOGIN_PROVIDER", "form");
  a.UnknownEmailDomain = env.GetEnvironment("APP_UNKNOWN_EMAIL_DOMAIN", kDefaultUnknownEmailDomain);
  return a;
}

OrvikSettings readOrvik(const base::Settings& env) {
  OrvikSettings o;
  o.Country = env.GetEnvironment("ORVIK_COUNTRY", "South Africa");
  o.Origin = env.GetEnvironment("ORVIK_ORIGIN", "Automated");
  o.System = env.GetEnvironment("ORVIK_SYSTEM", "Wemb_NOC_SiteAccess_KEN");
  o.CaseTeam = env.GetEnvironment("ORVIK_CASE_TEAM", "ZAF-Access");
  o.UseCustomerField = GetEnvironmentBool(env, "ORVIK_USE_CUSTOMER_FIELD", true);
  o.UseReasonFieldField = GetEnvironmentBool(env, "ORVIK_USE_REASON_FIELD", true);
  o.SpecificAccessType = env.GetEnvironment("ORVIK_SPECIFIC", "Active Works");
  o.UnderlyingAccessType = env.GetEnvironment("ORVIK_UNDERLYING_ACCESS_TYPE", "Site Repairs");
  o.Timezone = env.GetEnvironment("ORVIK_TIMEZONE", "");
  o.DebugPrintBody = GetEnvironmentBool(env, "ORVIK_DEBUG_PRINT_BODY", false);
  o.CustomerFieldTag = env.GetEnvironment("ORVIK_CUSTOMER_FIELD_TAG", "");
  o.CustomerFieldValue = env.GetEnvironment("ORVIK_CUSTOMER_FIELD_VALUE", "Orvik South Africa QMT");
  o.ExternalOrganization = env.GetEnvironment("ORVIK_EXTERNAL_ORG", "Quarnlocks");
  o.CustomerFieldName = env.GetEnvironment("ORVIK_FIELD_CUSTOMER", "Customer");
  o.ReasonFieldName = env.GetEnvironment("ORVIK_FIELD_REASON", "Reason");
  o.SubReasonFieldName = env.GetEnvironment("ORVIK_FIELD_SUBREASON", "SubReason");
  o.IgnoreSubReasonFieldValue = env.GetEnvironment("ORVIK_FIELD_SUBREASON_IGNORE", " ");
  return o;
}

}  // namespace

Config InitConfig(const std::string& file) {
  const base::Settings env = base::Settings::FromFile(file);
  Config c;
  c.TicketSystem = readPool(env, "TICKET_", "http://127.0.0.1:8082", 2, std::chrono::seconds(15));
  c.Quarn = readPool(env, "QUARNSERVICE_", "http://127.0.0.1:8080", 2, std::chrono::seconds(30));
  c.Database = readDatabase(env);
  c.App = readApp(env);
  c.Orvik = readOrvik(env);
  return c;
}

bool operator==(const Config& a, const Config& b) {
  return httpFields(a.TicketSystem) == httpFields(b.TicketSystem) &&
         httpFields(a.Quarn) == httpFields(b.Quarn) && a.Database == b.Database &&
         a.App == b.App && a.Orvik == b.Orvik;
}

}  // namespace quarn_ticketd::config
