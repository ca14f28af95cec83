#pragma once

// The list of docks connected to the VPN server: from its status file, or from its management
// interface over telnet. Both read the rows of the server's routing table with one pattern:
// four dot-separated groups of ASCII digits at the start of the line, then ",". A row is split
// at every ","; field 1 is the dock's address, field 2 its common name, both trimmed of the
// space character only. Order and duplicates are kept.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vpnaudit {

// One connected dock.
struct OpenVPNDock {
  std::string ID;  // the VPN common name
  std::string IP;  // the address inside the VPN, as the server wrote it

  bool operator==(const OpenVPNDock&) const = default;
};

// Where the list comes from.
struct VPNStatusConfig {
  bool LiveConnect = false;  // true: the management interface; false: the status file
  std::string TelnetServer;  // "host:port" of the management interface
  std::string Password;      // of the management interface; never logged
  std::string StatusFile;
};

// The dock of one routing-table row, or nullopt when the line is no such row.
[[nodiscard]] std::optional<OpenVPNDock> ParseRoutingRow(std::string_view line);

// The docks of the status file at `path`, read whole and split at "\n" only (a CR stays in the
// row's last field). A file that cannot be opened or read, or is no regular file, is logged
// and returned as the error.
[[nodiscard]] base::Result<std::vector<OpenVPNDock>> GetConnectedDocksFromFile(
    const std::string& path);

// Bounds of the telnet dialogue. The program uses the defaults; tests shorten them.
struct TelnetLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // No byte from the server for this long ends the dialogue with an error. It also ends the
  // wait after a wrong password, when the server prompts again and waits.
  std::chrono::milliseconds idle{std::chrono::seconds(30)};
  // The whole dialogue, so that a server sending a byte now and then cannot hold it for ever.
  std::chrono::milliseconds total{std::chrono::minutes(5)};
  // What the server may send, and the rows it may list, before the dialogue ends with an
  // error: a status without end must not take the audit's memory.
  size_t maxBytes = size_t{64} << 20;
  size_t maxRows = 1'000'000;
};

// The docks that the management interface at `server` ("host:port") lists after a login with
// `password`. The whole status must arrive: a connection that ends before its "END" line is an
// error, never a partial list, and so is a dialogue past one of the limits ("telnet listing
// passed 67108864 bytes", "telnet listing passed 1000000 rows", "telnet listing not done
// within 300 s"). A password holding CR or LF is refused before connecting, as it would send
// further commands. A failed connect is logged. Runs on the calling thread; the socket is
// closed on every way out.
[[nodiscard]] base::Result<std::vector<OpenVPNDock>> GetConnectedDocksFromTelnet(
    const std::string& server, const std::string& password, const TelnetLimits& limits = {});

}  // namespace vpnaudit
