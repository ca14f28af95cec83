#include "vpnaudit/startup.h"

#include "base/log.h"
#include "base/stdout_lines.h"
#include "vpnaudit/audit.h"
#include "vpnaudit/command_line.h"
#include "vpnaudit/exit_path.h"
#include "vpnaudit/export.h"
#include "vpnaudit/version.h"

namespace vpnaudit {

void runVpnaudit(int argc, char** argv) {
  CommandLine options;
  base::FlagSet flags = NewFlagSet(options);
  flags.ParseOrExit(argc, argv);
  flags.HideSecrets(argc, argv);
  if (options.version) {
    // The answer is the run's result: one that did not go out is no success.
    if (auto written = base::PrintResult(VersionAnswer()); !written) Fatal(written.error().Text());
    endProcess(0);
  }
  (void)options.repositoryUrl;  // kept; no action uses it
  if (options.exportCache) {
    ExportDocks(options.cache, options.exportFile);
    base::log::Plain("\nFinished exporting\n");
    endProcess(0);
  }
  const VPNStatusConfig config{.LiveConnect = options.mode == "telnet",
                               .TelnetServer = options.telnet,
                               .Password = options.telnetPassword,
                               .StatusFile = options.openvpn};
  AuditSettings settings;
  settings.ssh = SshSettings{.user = "root",
                             .password = options.sshPassword,
                             .knownHosts = options.knownHosts,
                             .port = 22,
                             .dialTimeout = std::chrono::seconds(30),
                             .keepAliveInterval = std::chrono::seconds(2)};
  settings.waitTimeout = std::chrono::seconds(900);
  settings.routeSignals = true;
  document(options.cache, config, options.workers, settings);
  base::log::Plain("\nFinished documenting\n");
  // Workers may still be busy: the end waits for a running repair and joins nobody.
  endProcess(0);
}

}  // namespace vpnaudit
