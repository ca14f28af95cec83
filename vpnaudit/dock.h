#pragma once

// The check of one dock: log in over SSH, look for the known-bad MAC in its broker bridge
// configuration, and repair the configuration where the MAC is found.
//
// The two commands run as root on the dock. Both are fixed when this program is built:
// nothing from a dock, the VPN listing or the options ever goes into a command.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "vpnaudit/ssh_util.h"
#include "vpnaudit/vpn.h"

namespace vpnaudit {

// The known-bad bridge MAC: 12 lower-case hexadecimal digits, no separators.
inline constexpr std::string_view InvalidMAC = "fcc23d340f89";

namespace detail {
constexpr bool isLowerHex12(std::string_view s) {
  return s.size() == 12 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}
static_assert(isLowerHex12(InvalidMAC));

inline constexpr std::string_view kLookUpHead = "cat /etc/mosquitto/conf.d/bridge.conf | grep -i ";
inline constexpr std::string_view kLookUpTail = " || true";
inline constexpr auto kLookUpText = [] {
  std::array<char, kLookUpHead.size() + InvalidMAC.size() + kLookUpTail.size()> text{};
  auto at = std::copy(kLookUpHead.begin(), kLookUpHead.end(), text.begin());
  at = std::copy(InvalidMAC.begin(), InvalidMAC.end(), at);
  std::copy(kLookUpTail.begin(), kLookUpTail.end(), at);
  return text;
}();
}  // namespace detail

// Prints the lines of bridge.conf that hold InvalidMAC in any letter case.
inline constexpr std::string_view kLookUpCommand{detail::kLookUpText.data(),
                                                 detail::kLookUpText.size()};
// Removes bridge.conf and lets the dock's own script write a new one.
inline constexpr std::string_view kRepairCommand =
    "rm -fr /etc/mosquitto/conf.d/bridge.conf && /etc/mosquitto/bridge_cfg_update.bash";

// One certificate of a dock record.
struct CertificateDetails {
  std::string Subject;
  std::string ExpireOn;

  static constexpr auto kJson =
      base::json::Members(base::json::Member("Subject", &CertificateDetails::Subject),
                          base::json::Member("ExpireOn", &CertificateDetails::ExpireOn));
};

// One dock record, as the dock cache holds it.
struct Dock {
  std::string VPNID;
  int64_t DockType = 0;  // 1 is a "CIT" dock, every other value a "Branch"
  std::string ZoltMAC;
  std::string BrennLinkVersion;
  std::string CreatedOn;
  std::string Comment;
  vpnaudit::CertificateDetails CertificateDetails;
  std::string IMEI;
  std::string Error;
  bool ZoltInstalled = false;
  std::string ZoltVersion;
  std::string KeyUpdater;

  // The cache's keys are the field names.
  static constexpr auto kJson = base::json::Members(
      base::json::Member("VPNID", &Dock::VPNID), base::json::Member("DockType", &Dock::DockType),
      base::json::Member("ZoltMAC", &Dock::ZoltMAC),
      base::json::Member("BrennLinkVersion", &Dock::BrennLinkVersion),
      base::json::Member("CreatedOn", &Dock::CreatedOn),
      base::json::Member("Comment", &Dock::Comment),
      base::json::Member("CertificateDetails", &Dock::CertificateDetails),
      base::json::Member("IMEI", &Dock::IMEI), base::json::Member("Error", &Dock::Error),
      base::json::Member("ZoltInstalled", &Dock::ZoltInstalled),
      base::json::Member("ZoltVersion", &Dock::ZoltVersion),
      base::json::Member("KeyUpdater", &Dock::KeyUpdater));
};

// The text of a dock type: "CIT" for 1, "Branch" for every other value.
[[nodiscard]] inline std::string_view DockTypeString(int64_t type) {
  return type == 1 ? "CIT" : "Branch";
}

// One unit of work for a worker.
struct DockJob {
  vpnaudit::OpenVPNDock OpenVPNDock;
  int64_t JobID = 0;  // from 1
  int64_t Total = 0;  // docks in the run
};

// A worker's answer: Dock.VPNID holds the job's common name; error is ErrDockConnection when
// the dock could not be reached or logged in to.
struct DockInfoResult {
  vpnaudit::Dock Dock;
  std::optional<base::Error> Error;
};

inline const base::Error ErrDockConnection = base::Error("general error connecting to dock");

// Whether bridge.conf holds `mac` (any letter case). A non-zero exit status of the look-up
// and an empty output both mean it does not ("MAC is correct"); other failures are logged and
// returned. Only InvalidMAC is ever looked up; `mac` is the text it is logged and compared as.
[[nodiscard]] base::Result<bool> DockHasInvalidZoltMac(SshClient& client, std::string_view mac);

// Runs the repair; true when its output does not hold `mac` (exact case). A failure is logged
// and returned. No repair starts once the process is ending.
[[nodiscard]] base::Result<bool> CorrectZoltMac(SshClient& client, std::string_view mac);

// The whole check of one dock at `address`. Only a failed connection or login is returned
// (ErrDockConnection); a failed look-up or repair shows in the log alone.
[[nodiscard]] base::Status CheckZoltMAC(const std::string& commonName, const std::string& address,
                                        std::string_view mac, const SshSettings& settings);

}  // namespace vpnaudit
