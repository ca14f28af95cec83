#include "vpnaudit/command_line.h"

namespace vpnaudit {

base::FlagSet NewFlagSet(CommandLine& out) {
  base::FlagSet flags{std::string(kProgram)};
  flags.AddText("cache", &out.cache, "cache.json", "Cache file");
  flags.AddBool("version", &out.version, false, "Print version");
  flags.AddBool("export", &out.exportCache, false, "Export caced file to CSV");
  flags.AddText("export-file", &out.exportFile, "export.csv", "File to export CSV data");
  flags.AddText("openvpn", &out.openvpn, "openvpn.csv", "Registry of connected docks");
  flags.AddText("mode", &out.mode, "telnet",
                "Specify the method to get connected clients\n\n"
                "telnet\t- Connect directly\n"
                "file\t- Read status file");
  flags.AddText("telnet", &out.telnet, "127.0.0.1:5555", "Telnet server to speak to");
  flags.AddText("telnet-password", &out.telnetPassword, "", "Telnet password").Secret();
  // Each worker is a thread with an SSH connection: far more than the docks of a VPN server
  // would only use up the machine's threads and end the process.
  flags.AddInt("workers", &out.workers, 4, "Number of workers").AtMost(kMaxWorkers);
  // A placeholder on the loopback address: the deployment names its own repository host.
  flags.AddText("repository-url", &out.repositoryUrl, "http://127.0.0.1/repository",
                "Repository URL to download packages from");
  flags.AddText("ssh-password", &out.sshPassword, "", "Password of the docks' root account")
      .Secret();
  flags.AddText("known-hosts", &out.knownHosts, "/etc/quarn/vpnaudit/known_hosts",
                "Known-hosts file with the docks' SSH host keys");
  return flags;
}

}  // namespace vpnaudit
