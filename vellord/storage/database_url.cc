/*
 * Appends parseTime=true to a connection string unless the string already mentions parseTime
 * anywhere.
 */
#include "vellord/storage/database_url.h"

namespace vellord::storage {

std::string WithParseTime(std::string url) {
  if (url.find("parseTime") != std::string::npos) return url;
  url += url.find('?') == std::string::npos ? "?parseTime=true" : "&parseTime=true";
  return url;
}

}  // namespace vellord::storage
