#include "quarn-ticketd/common/config/mysql_dsn.h"

namespace quarn_ticketd::config {

std::string UpdateMySQLDSN(std::string_view dsn) {
  std::string out(dsn);
  const auto holds = [&out](std::string_view part) { return out.find(part) != std::string::npos; };
  if (!holds("?")) out += "?";
  if (!holds("charset")) out += "&charset=utf8";
  if (!holds("parseTime=True")) out += "&parseTime=True";
  if (!holds("loc=")) out += "&loc=Local";
  return out;
}

}  // namespace quarn_ticketd::config
