/*
 * Turns the server's status text into docks. GetConnectedDocksFromFile opens the file, reads it
 * whole, cuts it at each newline and hands every line to ParseRoutingRow. ParseRoutingRow keeps
 * only the lines that startsWithRow accepts.
 */
#include "vpnaudit/vpn.h"

#include "base/log.h"
#include "vpnaudit/regular_file.h"

namespace vpnaudit {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `line` begins with "\d+\.\d+\.\d+\.\d+,".
bool startsWithRow(std::string_view line) {
  size_t i = 0;
  for (int group = 0; group < 4; ++group) {
    const size_t start = i;
    while (i < line.size() && isDigit(line[i])) ++i;
    // A group with no digits, or a line that ends inside the groups, is no row; checking for the
    // end here also keeps line[i] in range below.
    if (i == start || i == line.size()) return false;
    if (line[i] != (group < 3 ? '.' : ',')) return false;
    ++i;
  }
  return true;
}

std::string_view trimSpaces(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<OpenVPNDock> ParseRoutingRow(std::string_view line) {
  if (!startsWithRow(line)) return std::nullopt;
  // startsWithRow has already found a comma, so this find cannot return npos; rest.find(',') may,
  // and substr then takes all of rest.
  const size_t comma = line.find(',');
  std::string_view rest = line.substr(comma + 1);
  const std::string_view address = line.substr(0, comma);
  const std::string_view name = rest.substr(0, rest.find(','));
  return OpenVPNDock{.ID = std::string(trimSpaces(name)), .IP = std::string(trimSpaces(address))};
}

base::Result<std::vector<OpenVPNDock>> GetConnectedDocksFromFile(const std::string& path) {
  const auto failed = [&](const base::Error& error) {
    base::log::Plain("Could not read VPN docks from [{}], error |{}|", path, error);
    return base::Fail(error);
  };
  auto fd = OpenToRead(path);
  if (!fd) return failed(fd.error());
  // A part of the list would leave docks unchecked without a word: a read error is reported.
  auto text = ReadRegular(*fd, path);
  if (!text) return failed(text.error());
  std::vector<OpenVPNDock> docks;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (auto dock = ParseRoutingRow(rest.substr(0, end))) docks.push_back(std::move(*dock));
    // A last line with no newline has already been parsed above before the loop stops; a trailing
    // newline leaves rest empty instead.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return docks;
}

}  // namespace vpnaudit
