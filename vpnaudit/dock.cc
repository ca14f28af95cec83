/*
 * Checks one dock over SSH for the known-bad bridge MAC and repairs it. CheckZoltMAC dials, then
 * runs the fixed look-up through DockHasInvalidZoltMac, and runs CorrectZoltMac only when that
 * look-up reports a match. Look-up and repair results and failures go only to the log;
 * CheckZoltMAC returns Ok for them and fails only when the dial fails.
 */
#include "vpnaudit/dock.h"

#include "base/log.h"
#include "vpnaudit/exit_path.h"

namespace vpnaudit {

base::Result<bool> DockHasInvalidZoltMac(SshClient& client, std::string_view mac) {
  (void)mac;  // the command holds InvalidMAC already
  base::log::Plain("Getting dock's Zolt MAC: [{}]\n", kLookUpCommand);
  auto output = Execute(client, kLookUpCommand);
  if (!output) {
    // A non-zero exit status is read as no match rather than as a failure.
    if (output.error().Is(ErrExitStatus)) {
      base::log::Plain("MAC is correct");
      return false;
    }
    base::log::Plain("Could not retrieve MAC address. {}", output.error());
    return base::Fail(output.error());
  }
  if (output->empty()) {
    base::log::Plain("MAC is correct");
    return false;
  }
  // Any output at all counts as a match; the printed lines are not compared with `mac`.
  return true;
}

base::Result<bool> CorrectZoltMac(SshClient& client, std::string_view mac) {
  base::log::Plain("Correcting Zolt MAC\n");
  // The mark lives until this function returns, so endProcess waits for the whole repair command;
  // Begin is refused once the process is ending.
  auto mark = RepairMark::Begin(client.Address());
  if (!mark) {
    const base::Error error("not started: the audit is ending");
    base::log::Plain("Could not retrieve MAC address. {}", error);
    return base::Fail(error);
  }
  auto output = Execute(client, kRepairCommand);
  if (!output) {
    base::log::Plain("Could not retrieve MAC address. {}", output.error());
    return base::Fail(output.error());
  }
  // This is a case-sensitive search: the test script prints only "updated", which does not hold
  // fcc23d340f89, so the result is true.
  return output->find(mac) == std::string::npos;
}

base::Status CheckZoltMAC(const std::string& commonName, const std::string& address,
                          std::string_view mac, const SshSettings& settings) {
  base::log::Plain("Check if dock with IP [{}] has {} as MAC\n", address, mac);
  auto client = SSHDialTimeout(address, settings);
  if (!client) {
    base::log::Plain("Could not connect to dock {}, experienced {}\n", commonName,
                     client.error());
    return base::Fail(ErrDockConnection);
  }
  auto found = DockHasInvalidZoltMac(**client, mac);
  // A look-up error counts as no match; the repair's result is not used.
  if (found && *found) (void)CorrectZoltMac(**client, mac);
  return base::Ok();
}

}  // namespace vpnaudit
